#pragma once
// The one JSON layer of the program: nlohmann's ordered JSON keeps members in
// the order they were written. Number rules live here:
// - 64-bit reals: shortest form that reads back as the same value, whole
//   numbers with ".0", non-finite values as null (json_f64);
// - 32-bit floats: shortest form that reads back as the same 32-bit value (json_f32).
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "error.hpp"

namespace quorvane {

using Json = nlohmann::ordered_json;

Json json_f64(double value);
Json json_f32(float value);
Json json_opt_f64(const std::optional<double>& value);

template <class T>
Json json_opt(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Records that have `to_json()`, as a JSON array in list order.
template <class Range>
Json json_array_of(const Range& items) {
    Json array = Json::array();
    for (const auto& item : items) array.push_back(item.to_json());
    return array;
}

// Compact text of a value, in member order.
std::string json_text(const Json& value);
// The same text appended to `out`: a long list can be written one record at a
// time, with no tree holding all of them.
void append_json_text(std::string& out, const Json& value);
// Parses text; a failure is the Serialization kind with the reader's message.
// Arrays and objects nested deeper than this are refused by json_parse: the
// writer recurses once per level, so text from outside never reaches it nested deeper.
inline constexpr std::size_t kMaxJsonDepth = 512;

Result<Json> json_parse(std::string_view text);

}  // namespace quorvane
