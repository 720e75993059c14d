#pragma once
// The answer writers of the local API: compact JSON bodies with the content
// type "application/json".
#include <string_view>

#include "api/http_message.hpp"
#include "json.hpp"

namespace quorvane::api {

// {"error": message} with that status.
ApiResponse error_response(unsigned status, std::string_view message);
// The value written compactly, status 200 unless the caller sets another.
ApiResponse json_value_response(const Json& value, unsigned status = 200);

// The texts of the answers that several routes share.
inline constexpr std::string_view kLockErrorText = "Lock error";

}  // namespace quorvane::api
