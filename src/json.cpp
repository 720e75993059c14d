#include "json.hpp"

#include <charconv>
#include <cmath>

namespace quorvane {

Json json_f64(double value) {
    if (!std::isfinite(value)) return nullptr;
    // nlohmann writes doubles in their shortest round-trip form and keeps ".0".
    return value;
}

Json json_f32(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The shortest text that reads back as this float, then the double of that
    // text, so the writer prints "0.1" rather than 0.10000000149011612.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc{}) return static_cast<double>(value);
    double widened = 0;
    std::from_chars(buf, end, widened);
    return widened;
}

Json json_opt_f64(const std::optional<double>& value) { return value ? json_f64(*value) : Json(nullptr); }

std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Result<Json> json_parse(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return fail(AppError::serialization(e.what()));
    }
}

}  // namespace quorvane
