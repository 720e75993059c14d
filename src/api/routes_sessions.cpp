/*
 * Serves the session requests from the database and queues transcriptions. Handlers that only read
 * take a connection from read_connection, the others lock state.db; each holds it for an inner
 * block, so a successful answer is written after its release. The session list and the full
 * context are kept answers: their read functions return finished text, which kept_route wraps in a
 * handler. A transcription runs as a background task that owns a claim on its session, and the
 * answer does not wait for it.
 */
#include "api/routes_sessions.hpp"

#include <format>
#include <string>

#include "api/api_state.hpp"
#include "api/records.hpp"
#include "api/replies.hpp"
#include "api/responses.hpp"
#include "app/app_state.hpp"
#include "commands/transcription.hpp"
#include "core/runtime.hpp"
#include "logging/log.hpp"
#include "db/segments.hpp"
#include "db/sessions.hpp"
#include "db/summaries.hpp"

namespace quorvane::api {
namespace {

constexpr std::string_view kSessionNotFound = "Session not found";

// at(0) throws on a route without a path number, so this suits only patterns with an id. The
// router has parsed the number by then, and it may be any signed 64-bit value, negative ones
// included.
std::int64_t path_id(const RouteInput& input) { return input.params.at(0); }

ApiResponse reply(const StatusReply& r) { return error_response(r.status, r.text); }

using FoundSession = std::expected<db::SessionResponse, StatusReply>;

std::expected<std::string, ApiResponse> read_list(const ApiState& state, const RouteInput&) {
    std::vector<db::SessionResponse> rows;
    {
        auto db = read_connection(state);
        if (!db) return std::unexpected(error_response(500, kLockErrorText));
        auto listed = db::list_session_responses(**db);
        if (!listed) return std::unexpected(error_response(500, listed.error()));
        rows = std::move(*listed);
    }
    return session_list_text(rows);
}

ApiResponse get(const ApiState& state, const RouteInput& input) {
    FoundSession found;
    {
        auto db = read_connection(state);
        if (!db) return error_response(500, kLockErrorText);
        found = find_session_response(**db, path_id(input));
    }
    if (!found) return reply(found.error());
    return json_value_response(session_response(*found));
}

ApiResponse update(const ApiState& state, const RouteInput& input) {
    // std::get throws if the variant holds another body; the router's prepare stores an
    // UpdateSessionRequest for each PUT route before the handler runs.
    const auto& body = std::get<UpdateSessionRequest>(input.body);
    FoundSession found;
    {
        auto db = state.db->lock();
        if (!db) return error_response(500, kLockErrorText);
        auto changed = db::rename_session(**db, path_id(input), body.title);
        if (!changed) return error_response(500, changed.error());
        // A count of zero means that no row had this id, which is not a database error.
        if (*changed == 0) return error_response(404, kSessionNotFound);
        // Read back under the same lock, so the answer shows the row before another holder of the
        // lock can change it.
        found = find_session_response(**db, path_id(input));
    }
    if (!found) return reply(found.error());
    return json_value_response(session_response(*found));
}

// The recording file stays; the database removes the segments and summaries.
ApiResponse remove(const ApiState& state, const RouteInput& input) {
    {
        auto db = state.db->lock();
        if (!db) return error_response(500, kLockErrorText);
        auto deleted = db::delete_session(**db, path_id(input));
        if (!deleted) return error_response(500, deleted.error());
        // Deleting the same id a second time therefore gives 404.
        if (*deleted == 0) return error_response(404, kSessionNotFound);
    }
    return json_value_response(status_message("deleted", std::format("Session {} deleted", path_id(input))));
}

// The session itself is not looked up here; the answer is built from the segments alone.
ApiResponse transcript(const ApiState& state, const RouteInput& input) {
    Result<std::vector<db::Segment>> segments;
    {
        auto db = read_connection(state);
        if (!db) return error_response(500, kLockErrorText);
        segments = db::list_segments(**db, path_id(input));
    }
    if (!segments) return error_response(500, segments.error().text());
    return json_value_response(transcript_response(*segments));
}

ApiResponse transcript_text(const ApiState& state, const RouteInput& input) {
    Result<std::vector<db::Segment>> segments;
    {
        auto db = read_connection(state);
        if (!db) return error_response(500, kLockErrorText);
        segments = db::list_segments(**db, path_id(input));
    }
    if (!segments) return error_response(500, segments.error().text());
    std::string text;
    for (std::size_t i = 0; i < segments->size(); ++i) {
        // The newline goes before each line but the first, so two segments give one newline and
        // none at the end, and no segments give an empty text.
        if (i > 0) text += '\n';
        text += format_transcript_line((*segments)[i]);
    }
    Json j = Json::object();
    j["session_id"] = path_id(input);
    j["text"] = std::move(text);
    j["segment_count"] = static_cast<std::uint64_t>(segments->size());
    return json_value_response(j);
}

std::expected<std::string, ApiResponse> read_context(const ApiState& state, const RouteInput& input) {
    const auto id = path_id(input);
    db::SessionResponse session;
    Result<std::vector<db::Segment>> segments;
    Result<std::vector<db::Summary>> summaries;
    {
        // One connection serves all three reads. The session comes first, so an unknown id is
        // refused before its segments and summaries are read.
        auto db = read_connection(state);
        if (!db) return std::unexpected(error_response(500, kLockErrorText));
        auto found = find_session_response(**db, id);
        if (!found) return std::unexpected(reply(found.error()));
        session = std::move(*found);
        segments = db::list_segments(**db, id);
        if (!segments) return std::unexpected(error_response(500, segments.error().text()));
        summaries = db::list_summaries(**db, id);
        if (!summaries) return std::unexpected(error_response(500, summaries.error().text()));
    }
    return session_context_text(session, *segments, *summaries);
}

ApiResponse transcribe(const ApiState& state, const RouteInput& input) {
    const std::int64_t id = path_id(input);
    auto app = state.app;
    std::optional<commands::TranscriptionClaim> claim;
    {
        // The lock covers the status check and the claim together, so two transcribe requests go
        // through them one after the other.
        auto db = state.db->lock();
        if (!db) return error_response(500, kLockErrorText);
        auto status = db::query_session_status(**db, id);
        if (!status) return error_response(404, kSessionNotFound);
        if (*status == "transcribing" || *status == "recording")
            return error_response(409, std::format("Session is currently {}", *status));
        // A request accepted a moment ago whose job has not marked the session yet.
        claim = commands::claim_transcription(id);
        if (!claim) return error_response(409, commands::kSessionTranscribingText);
    }
    // The claim moves into the task, and the lambda is mutable because it moves the claim on into
    // the job. The answer below reports only that the job was queued; a later failure cannot
    // change it.
    core::runtime().spawn("api_transcription_job",
                          [app, claim = std::move(*claim)]() mutable { api_transcription_job(app, std::move(claim)); });
    return json_value_response(
        status_message("transcribing", "Transcription queued. Poll GET /api/sessions/{id} for status."));
}

}  // namespace

// Owns the claim until it returns. When the application state is gone, it ends without
// transcribing and without a log line.
void api_transcription_job(const core::AppHandlePtr& app, commands::TranscriptionClaim claim) {
    const std::int64_t id = claim.session_id();
    auto state = app->state();
    if (!state) return;
    auto segments = commands::transcribe_claimed_session(app, *state, claim);
    if (segments)
        logging::info(kSessionsLogTarget, "API-triggered transcription complete for session {}", id);
    else
        logging::error(kSessionsLogTarget, "API-triggered transcription failed for session {}: {}", id,
                       segments.error());
}

// The list has one fixed key, while the context key carries the id, as in "context 7", so two
// sessions do not share an answer and neither route's key can equal the other's.
std::vector<RouteHandler> session_routes() {
    return {
        kept_route("/api/sessions", [](const RouteInput&) { return std::string("sessions"); }, read_list),
        {"GET", "/api/sessions/{id}", get},
        {"PUT", "/api/sessions/{id}", update},
        {"DELETE", "/api/sessions/{id}", remove},
        {"GET", "/api/sessions/{id}/transcript", transcript},
        {"GET", "/api/sessions/{id}/transcript/text", transcript_text},
        kept_route("/api/sessions/{id}/context",
                   [](const RouteInput& input) { return std::format("context {}", path_id(input)); }, read_context),
        {"POST", "/api/sessions/{id}/transcribe", transcribe},
    };
}

}  // namespace quorvane::api
