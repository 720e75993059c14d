#pragma once
// The bearer-token check in front of the protected routes: the header's form,
// the lookup among the active tokens (which records the token's use), then the
// per-token rate limit.
#include <expected>
#include <optional>
#include <string_view>

#include "api/http_message.hpp"
#include "api/token_checks.hpp"

namespace quorvane::api {

inline constexpr std::string_view kMissingAuthText = "Missing or invalid Authorization header. Expected: Bearer <token>";
inline constexpr std::string_view kInvalidTokenText = "Invalid or revoked API token";
inline constexpr std::string_view kRateLimitedText = "Rate limit exceeded. Maximum 60 requests per minute.";
inline constexpr std::string_view kInternalErrorText = "Internal server error";

// The token of the request's Authorization header, or the refusal of a header
// that is missing or not of the form "Bearer <token>".
std::expected<std::string_view, ApiResponse> bearer_token(const ApiRequest& request);

// The refusal of a request whose token check gave `outcome`; nothing when it
// is admitted, which counts it against the token's minute.
std::optional<ApiResponse> token_refusal(std::string_view token, TokenCheck outcome);

}  // namespace quorvane::api
