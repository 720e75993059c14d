/*
 * Reads request bodies that carry a single member and turns each way of failing into a ready HTTP
 * answer. The public readers differ only in the record name, the key and the function that reads
 * the value; one template does the rest. It checks the content type, then the size, then the JSON
 * syntax, then the shape, and the first failure decides the status: 415, 413, 400 or 422. On
 * success the value is moved into the request record.
 */
#include "api/request_body.hpp"

#include <format>

#include "ascii_text.hpp"
#include "core/command_table.hpp"

namespace quorvane::api {
namespace {

constexpr std::string_view kUnsupportedType = "Expected request with `Content-Type: application/json`";
constexpr std::string_view kTooLarge = "Failed to buffer the request body: length limit exceeded";
constexpr std::string_view kSyntaxPrefix = "Failed to parse the request body as JSON";
constexpr std::string_view kShapePrefix = "Failed to deserialize the JSON body into the target type";

ApiResponse syntax_error(std::string_view why) { return text_response(400, std::format("{}: {}", kSyntaxPrefix, why)); }
ApiResponse shape_error(std::string_view why) { return text_response(422, std::format("{}: {}", kShapePrefix, why)); }

// The reader's message without the library's bracketed error id.
std::string reader_message(const Json::exception& e) {
    std::string_view text = e.what();
    // A message such as "[json.exception.parse_error.101] parse error at ..." is cut to start at
    // "parse error". Without the closing "] " it is kept whole.
    if (text.starts_with('[')) {
        auto close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return std::string(text);
}

// A record of one member `key`, read from an object (other keys skipped, the
// key given twice refused) or from an array holding just its value.
template <class T, class Read>
std::expected<T, ApiResponse> read_one_member(const ApiRequest& request, std::string_view record, std::string_view key,
                                              Read read_member) {
    // A missing header is refused like a wrong one, and before the size is looked at, so an
    // oversized body of another type gets 415 and not 413.
    auto type = request.header("content-type");
    if (!type || !is_json_content_type(*type)) return std::unexpected(text_response(415, std::string(kUnsupportedType)));
    if (request.body_too_large) return std::unexpected(text_response(413, std::string(kTooLarge)));

    // The reader keeps the last of repeated keys, so the top-level ones are counted as they pass.
    int occurrences = 0;
    Json value;
    try {
        value = Json::parse(request.body, [&](int depth, Json::parse_event_t event, Json& parsed) {
            // Depth 1 is the outermost object, so {"title":"a","x":{"title":"b"}} counts one
            // "title". Keys inside an outer array's objects lie deeper and are not counted.
            if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string() &&
                parsed.get_ref<const std::string&>() == key)
                ++occurrences;
            // Returning true keeps every parsed element; the callback only counts.
            return true;
        });
    } catch (const Json::exception& e) {
        return std::unexpected(syntax_error(reader_message(e)));
    }

    const Json* member = nullptr;
    std::string location;
    if (value.is_object()) {
        if (occurrences == 0) return std::unexpected(shape_error(std::format("missing field `{}`", key)));
        if (occurrences > 1) return std::unexpected(shape_error(std::format("duplicate field `{}`", key)));
        // The count is exactly 1 here, so the key is present and at() does not throw.
        member = &value.at(std::string(key));
        location = std::string(key);
    } else if (value.is_array()) {
        if (value.empty())
            return std::unexpected(
                shape_error(std::format("invalid length 0, expected an array of one element for `{}`", record)));
        // Extra elements are answered as a syntax error: [1,2] gives 400, while the empty array
        // above gives 422.
        if (value.size() > 1)
            return std::unexpected(
                syntax_error(std::format("trailing elements: expected an array of one element for `{}`", record)));
        member = &value[0];
        location = "[0]";
    } else {
        return std::unexpected(shape_error(std::format("invalid type: expected an object `{}`", record)));
    }
    // The location prefixes the reader's error, "template_id: ..." for an object and "[0]: ..."
    // for an array, to show which form was read.
    auto read = read_member(*member);
    if (!read) return std::unexpected(shape_error(std::format("{}: {}", location, read.error())));
    return T{std::move(*read)};
}

}  // namespace

bool is_json_content_type(std::string_view content_type) {
    // Parameters after the first ';' are ignored and case does not matter, so "Application/JSON;
    // charset=utf-8" passes. Without a ';' find returns npos and substr keeps the whole text.
    auto essence = trim_blanks(content_type.substr(0, content_type.find(';')));
    auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    auto type = ascii_lower(trim_blanks(essence.substr(0, slash)));
    auto subtype = ascii_lower(trim_blanks(essence.substr(slash + 1)));
    if (type != "application" || subtype.empty()) return false;
    // "+json" is 5 characters, so the size test asks for something before it:
    // "application/problem+json" passes and "application/+json" does not.
    return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::expected<SummarizeRequest, ApiResponse> read_summarize_request(const ApiRequest& request) {
    return read_one_member<SummarizeRequest>(request, "SummarizeRequest", "template_id", core::read_i64_arg);
}

std::expected<UpdateSessionRequest, ApiResponse> read_update_session_request(const ApiRequest& request) {
    return read_one_member<UpdateSessionRequest>(request, "UpdateSessionRequest", "title", core::read_text_arg);
}

}  // namespace quorvane::api
