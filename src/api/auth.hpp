#pragma once
// The bearer-token check in front of the protected routes: the header's form,
// the lookup among the active tokens (which records the token's use), then the
// per-token rate limit.
#include <optional>
#include <string_view>

#include "api/api_state.hpp"
#include "api/http_message.hpp"

namespace quorvane::api {

inline constexpr std::string_view kMissingAuthText = "Missing or invalid Authorization header. Expected: Bearer <token>";
inline constexpr std::string_view kInvalidTokenText = "Invalid or revoked API token";
inline constexpr std::string_view kRateLimitedText = "Rate limit exceeded. Maximum 60 requests per minute.";
inline constexpr std::string_view kInternalErrorText = "Internal server error";

// The check's own answer when it refuses the request; nothing when it passes.
std::optional<ApiResponse> require_api_token(const ApiState& state, const ApiRequest& request);

}  // namespace quorvane::api
