#pragma once
// GET /api/templates: the summary templates a client may name, without prompts.
#include "api/api_state.hpp"
#include "api/http_message.hpp"

namespace quorvane::api {

ApiResponse list_templates_handler(const ApiState& state);

}  // namespace quorvane::api
