/*
 * Takes the bearer token out of a request's Authorization header, then turns the outcome of the
 * token's check into a refusal or an admission.
 */
#include "api/auth.hpp"

#include "api/rate_limit.hpp"
#include "api/responses.hpp"

namespace quorvane::api {
namespace {

// The trailing space is part of the match: "Bearer abc" gives "abc", "bearer abc" is refused, and
// "Bearer " gives an empty token.
constexpr std::string_view kBearer = "Bearer ";

bool visible_ascii(std::string_view value) {
    // One byte outside tab and 0x20 to 0x7e, such as 0x7f or 0xe9, refuses the whole header.
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

}  // namespace

std::expected<std::string_view, ApiResponse> bearer_token(const ApiRequest& request) {
    auto header = request.header("authorization");
    if (!header || !visible_ascii(*header) || !header->starts_with(kBearer))
        return std::unexpected(error_response(401, kMissingAuthText));
    // Taken as sent: no trimming, no case folding.
    return header->substr(kBearer.size());
}

std::optional<ApiResponse> token_refusal(std::string_view token, TokenCheck outcome) {
    switch (outcome) {
        case TokenCheck::LockError: return error_response(500, kInternalErrorText);
        case TokenCheck::Refused: return error_response(401, kInvalidTokenText);
        case TokenCheck::Admitted: break;
    }
    // Only admitted tokens get here, so refused ones are not counted by this call.
    if (!check_rate_limit(token)) return error_response(429, kRateLimitedText);
    return std::nullopt;
}

}  // namespace quorvane::api
