#pragma once
// GET /api/info: what the API is and which routes need a token.
#include "api/http_message.hpp"
#include "json.hpp"

namespace quorvane::api {

inline constexpr std::string_view kApiName = "Quorvane API";
inline constexpr std::string_view kApiVersion = "1.5.1";
inline constexpr std::string_view kDocsUrl = "/";

// {"name","version","docs_url","endpoints"}, made afresh for every request.
Json build_api_info();
ApiResponse info_handler();

}  // namespace quorvane::api
