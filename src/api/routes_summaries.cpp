/*
 * Answers reads of a session's summaries straight from the database and turns a request for a new
 * one into a background job. The reads go through `read_connection`, the session check before a
 * job through `state.db`. The POST answer does not wait for the job, so a client finds a finished
 * summary only by reading again, and a failed run is reported here only in the log.
 */
#include "api/routes_summaries.hpp"

#include "api/records.hpp"
#include "api/responses.hpp"
#include "app/app_state.hpp"
#include "commands/summary.hpp"
#include "core/runtime.hpp"
#include "db/sessions.hpp"
#include "db/summaries.hpp"
#include "logging/log.hpp"

namespace quorvane::api {
namespace {

ApiResponse list(const ApiState& state, const RouteInput& input) {
    Result<std::vector<db::Summary>> summaries;
    {
        // Held only for this block, so the JSON is built after `db` is gone.
        auto db = read_connection(state);
        if (!db) return error_response(500, kLockErrorText);
        summaries = db::list_summaries(**db, input.params.at(0));
    }
    if (!summaries) return error_response(500, summaries.error().text());
    return json_value_response(Json{{"summaries", summary_list(*summaries)}});
}

// Only a summary of the session in the path is answered.
ApiResponse get(const ApiState& state, const RouteInput& input) {
    TextResult<db::Summary> summary;
    {
        auto db = read_connection(state);
        if (!db) return error_response(500, kLockErrorText);
        // Path parameters come in route order: /api/sessions/7/summaries/3 gives 7, then 3.
        summary = db::get_session_summary(**db, input.params.at(0), input.params.at(1));
    }
    if (!summary) return error_response(404, "Summary not found");
    return json_value_response(summary_response(*summary));
}

ApiResponse summarize(const ApiState& state, const RouteInput& input) {
    const std::int64_t session_id = input.params.at(0);
    // `std::get` throws if the body holds another type, so this relies on a `SummarizeRequest`
    // having been parsed beforehand.
    const std::int64_t template_id = std::get<SummarizeRequest>(input.body).template_id;
    {
        auto db = state.db->lock();
        if (!db) return error_response(500, kLockErrorText);
        if (!db::query_session_id(**db, session_id)) return error_response(404, "Session not found");
    }
    // The job gets copies because it can outlive `state` and `input`; the lock for the session
    // check is already released here.
    core::runtime().spawn("api_summary_job",
                          [app = state.app, session_id, template_id] { api_summary_job(app, session_id, template_id); });
    return json_value_response(status_message(
        "generating", "Summary generation started. Poll GET /api/sessions/{session_id}/summaries for results."));
}

}  // namespace

void api_summary_job(const core::AppHandlePtr& app, std::int64_t session_id, std::int64_t template_id) {
    auto state = app->state();
    // Without the application state the job ends with no log line.
    if (!state) return;
    auto summary = commands::summarize_session(app, *state, session_id, template_id);
    if (summary)
        logging::info(kSummariesLogTarget, "API-triggered summary {} complete for session {}", summary->id, session_id);
    else
        logging::error(kSummariesLogTarget, "API-triggered summary failed for session {}: {}", session_id,
                       summary.error());
}

std::vector<RouteHandler> summary_routes() {
    return {
        {"GET", "/api/sessions/{session_id}/summaries", list},
        {"GET", "/api/sessions/{session_id}/summaries/{summary_id}", get},
        {"POST", "/api/sessions/{session_id}/summarize", summarize},
    };
}

}  // namespace quorvane::api
