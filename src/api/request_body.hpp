#pragma once
// The two request bodies of the local API and the HTTP layer's checks of a
// JSON body, in the order a client meets them: content type (415), length
// (413), syntax (400), shape (422). Refusals are plain text.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api/http_message.hpp"
#include "json.hpp"

namespace quorvane::api {

struct SummarizeRequest {
    std::int64_t template_id = 0;
};

struct UpdateSessionRequest {
    std::string title;
};

// True for application/json and application/*+json, parameters allowed.
bool is_json_content_type(std::string_view content_type);

// The record read from the request's body, or the HTTP layer's plain-text refusal.
std::expected<SummarizeRequest, ApiResponse> read_summarize_request(const ApiRequest& request);
std::expected<UpdateSessionRequest, ApiResponse> read_update_session_request(const ApiRequest& request);

}  // namespace quorvane::api
