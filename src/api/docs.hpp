#pragma once
// The API description the router serves without a token: the OpenAPI
// document and the files of the documentation page. Only a fixed set of files
// carried in the program is ever served, never the file system.
#include <optional>
#include <string_view>

#include "api/http_message.hpp"
#include "json.hpp"

namespace quorvane::api {

// The documentation page's file at `path` ("/" is the page itself), or nothing.
std::optional<ApiResponse> documentation_file(std::string_view path);
// The OpenAPI document of the local API.
Json build_openapi_document();

}  // namespace quorvane::api
