#include "json.hpp"

#include <algorithm>
#include <charconv>
#include <format>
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
    std::string out;
    append_json_text(out, value);
    return out;
}

void append_json_text(std::string& out, const Json& value) {
    // What Json::dump(-1, ' ', false, replace) does, writing onto `out`.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                              nlohmann::detail::error_handler_t::replace);
    writer.dump(value, false, false, 0);
}

namespace {

// The deepest nesting of arrays and objects in the text, counted outside
// strings; the count stops once past `limit`. Malformed text is left to the parser.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size() && deepest <= limit; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Result<Json> json_parse(std::string_view text) {
    if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth)
        return fail(AppError::serialization(std::format("JSON nested deeper than {} levels", kMaxJsonDepth)));
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return fail(AppError::serialization(e.what()));
    }
}

}  // namespace quorvane
