#pragma once
// The summary routes of the local API: a session's summaries, one of them,
// and a queued summary run whose result the client polls for.
#include <cstdint>
#include <vector>

#include "api/router.hpp"
#include "core/app_handle.hpp"

namespace quorvane::api {

inline constexpr std::string_view kSummariesLogTarget = "quorvane_lib::api::routes_summaries";

std::vector<RouteHandler> summary_routes();

// Runs the summary routine on the application's connection and logs how it
// ended; bound neither to a request nor to the server, so stopping the API
// never drops a summary that is being made.
void api_summary_job(const core::AppHandlePtr& app, std::int64_t session_id, std::int64_t template_id);

}  // namespace quorvane::api
