#pragma once
// One HTTP request and its answer as the router sees them, whichever protocol
// (HTTP/1.1 or HTTP/2) carried them. Header names are kept in lower case.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::api {

// Longest request body the server keeps; a longer one is marked and dropped.
inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kPlainTextType = "text/plain; charset=utf-8";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ApiRequest {
    std::string method;  // as sent: "GET", "POST", …
    std::string target;  // path, with any query
    HeaderList headers;  // names in lower case, in arrival order
    std::string body;
    bool body_too_large = false;  // the body passed kMaxBodyBytes and was not kept

    // The first value of a header; `name` in lower case.
    std::optional<std::string_view> header(std::string_view name) const;
    // The target without its query.
    std::string_view path() const;
};

struct ApiResponse {
    unsigned status = 200;
    HeaderList headers;  // names in lower case
    std::string body;
    // A body that other answers share (a kept answer): when set it is the
    // body, `body` stays empty, and the servers write it from where it is
    // instead of copying it for each answer.
    std::shared_ptr<const std::string> shared_body;

    // The body, wherever it is.
    std::string_view content() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }

    // Replaces every header of that name with one value.
    void set_header(std::string_view name, std::string value);
    std::optional<std::string_view> header(std::string_view name) const;
};

// An answer with a body of the given content type.
ApiResponse make_response(unsigned status, std::string_view content_type, std::string body);
// The same with a body that other answers share.
ApiResponse make_response(unsigned status, std::string_view content_type, std::shared_ptr<const std::string> body);
// An answer without a body or content type.
ApiResponse empty_response(unsigned status);
// A plain-text refusal of the HTTP layer.
ApiResponse text_response(unsigned status, std::string body);

}  // namespace quorvane::api
