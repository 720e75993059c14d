#pragma once
// The session, transcript and transcription routes of the local API. They read
// and write through the API's own connection; the transcription job works on
// the application's.
#include <vector>

#include "api/router.hpp"
#include "commands/transcription_claim.hpp"
#include "core/app_handle.hpp"

namespace quorvane::api {

inline constexpr std::string_view kSessionsLogTarget = "quorvane_lib::api::routes_sessions";

std::vector<RouteHandler> session_routes();

// Runs the transcription routine on the application's connection for the
// session whose claim the route took, and logs how it ended; bound neither
// to a request nor to the server.
void api_transcription_job(const core::AppHandlePtr& app, commands::TranscriptionClaim claim);

}  // namespace quorvane::api
