#pragma once
// The session, transcript and transcription routes of the local API. They read
// and write through the API's own connection; the transcription job works on
// the application's.
#include <vector>

#include "api/router.hpp"

namespace quorvane::api {

inline constexpr std::string_view kSessionsLogTarget = "quorvane_lib::api::routes_sessions";

std::vector<RouteHandler> session_routes();

}  // namespace quorvane::api
