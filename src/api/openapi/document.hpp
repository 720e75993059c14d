#pragma once
// The OpenAPI 3.1 document of the local API, built whole in code.
#include "api/openapi/model.hpp"

namespace quorvane::api::openapi {

// The document as served at GET "/api-docs/openapi.json"; fixed content, cannot fail.
Document build_document();

}  // namespace quorvane::api::openapi
