#pragma once
// The open cross-origin layer: every origin, method and header allowed,
// without credentials.
#include "api/http_message.hpp"

namespace quorvane::api {

// The layer's own answer to an OPTIONS request, on any path.
ApiResponse preflight_response();
// Adds the layer's headers to an answer of the request method `method`,
// replacing any of the same names that a handler set.
void add_cors_headers(ApiResponse& response, std::string_view method);

}  // namespace quorvane::api
