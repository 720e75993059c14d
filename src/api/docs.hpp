#pragma once
// The API description the router serves without a token: the OpenAPI
// document and the files of the documentation page. Only the fixed set of
// files carried in the program is ever served, never the file system.
#include <optional>
#include <span>
#include <string_view>

#include "api/http_message.hpp"
#include "embedded_file.hpp"
#include "json.hpp"

namespace quorvane::api {

// The documentation page's file at `path` ("/" is the page itself), or nothing.
std::optional<ApiResponse> documentation_file(std::string_view path);
// The OpenAPI document of the local API.
Json build_openapi_document();

namespace docs_page {
// The page's files (generated at build time from tools/api-docs and the pinned page package).
std::span<const EmbeddedFile> embedded_files();
}  // namespace docs_page

}  // namespace quorvane::api
