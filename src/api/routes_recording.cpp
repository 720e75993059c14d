/*
 * Answers the recording requests by checking the recorder's status and then calling the matching
 * recording command. Start, stop, cancel, pause and resume begin with context, which fetches the
 * application state and a snapshot of the status; one that does not fit gives 409, and a failing
 * command gives 500 with its text. The recorder's lock is released before the command is called,
 * so the status may have changed by then. The status request makes no such check and reports what
 * its command returns.
 */
#include "api/routes_recording.hpp"

#include "api/records.hpp"
#include "api/replies.hpp"
#include "api/responses.hpp"
#include "app/app_state.hpp"
#include "commands/recording.hpp"

namespace quorvane::api {
namespace {

using audio::RecorderStatus;
using audio::RecordingStatus;

constexpr std::string_view kAlreadyRecording = "Already recording";

ApiResponse poisoned() {
    auto r = poisoned_lock_response();
    return error_response(r.status, r.text);
}

ApiResponse answer(const TextResult<RecordingStatus>& status) {
    if (!status) return error_response(500, status.error());
    return json_value_response(recording_status_response(*status));
}

// The recorder's status as it stands now; Idle before the first recording.
std::expected<RecorderStatus, ApiResponse> recorder_status(AppState& state) {
    auto recorder = state.recorder.lock();
    if (!recorder) return std::unexpected(poisoned());
    auto current = (*recorder)->state();
    return current ? current->status : RecorderStatus::Idle;
}

// The state every handler works on, and the recorder's status before it acts.
struct Context {
    // Shared ownership keeps the state alive until the handler that holds this context returns.
    std::shared_ptr<AppState> app_state;
    RecorderStatus status;
};
std::expected<Context, ApiResponse> context(const ApiState& state) {
    auto app_state = state.app->state();
    if (!app_state) return std::unexpected(error_response(500, "the application state is gone"));
    auto status = recorder_status(*app_state);
    if (!status) return std::unexpected(std::move(status.error()));
    return Context{std::move(app_state), *status};
}

ApiResponse start(const ApiState& state, const RouteInput&) {
    auto ctx = context(state);
    if (!ctx) return std::move(ctx.error());
    // A paused recorder is refused as well, since anything but Idle counts as recording here.
    if (ctx->status != RecorderStatus::Idle) return error_response(409, kAlreadyRecording);
    auto started = commands::start_recording_core(state.app, *ctx->app_state);
    // Another start claimed the recorder since the check: the same refusal.
    if (!started && started.error() == kAlreadyRecording) return error_response(409, kAlreadyRecording);
    return answer(started);
}

ApiResponse stop(const ApiState& state, const RouteInput&) {
    auto ctx = context(state);
    if (!ctx) return std::move(ctx.error());
    // Only Idle is refused, so a paused recording can be stopped as well as a running one.
    if (ctx->status == RecorderStatus::Idle) return error_response(409, "Not currently recording");
    return answer(commands::stop_recording_core(state.app, *ctx->app_state));
}

ApiResponse cancel(const ApiState& state, const RouteInput&) {
    auto ctx = context(state);
    if (!ctx) return std::move(ctx.error());
    if (ctx->status == RecorderStatus::Idle) return error_response(409, "Not currently recording");
    return answer(commands::cancel_recording_core(state.app, *ctx->app_state));
}

// Pause and resume answer fixed flags with the duration read after acting.
ApiResponse after_toggle(AppState& state, TextResult<void> acted, bool paused) {
    // The toggle has already run by now, as its result is an argument; if it failed, the status is
    // not read.
    if (!acted) return error_response(500, acted.error());
    auto status = commands::recording_status_core(state);
    if (!status) return error_response(500, status.error());
    // Just the duration comes from the status read; fields not set here keep their defaults.
    RecordingStatus out;
    out.is_recording = true;
    out.is_paused = paused;
    out.duration_seconds = status->duration_seconds;
    return json_value_response(recording_status_response(out));
}

ApiResponse pause(const ApiState& state, const RouteInput&) {
    auto ctx = context(state);
    if (!ctx) return std::move(ctx.error());
    // Unlike stop, this needs the exact status: a second pause gets 409 instead of reaching the
    // command.
    if (ctx->status != RecorderStatus::Recording)
        return error_response(409, "Not actively recording (idle or already paused)");
    return after_toggle(*ctx->app_state, commands::pause_recording_core(*ctx->app_state), true);
}

ApiResponse resume(const ApiState& state, const RouteInput&) {
    auto ctx = context(state);
    if (!ctx) return std::move(ctx.error());
    if (ctx->status != RecorderStatus::Paused) return error_response(409, "Not currently paused");
    return after_toggle(*ctx->app_state, commands::resume_recording_core(*ctx->app_state), false);
}

ApiResponse status(const ApiState& state, const RouteInput&) {
    auto app_state = state.app->state();
    if (!app_state) return error_response(500, "the application state is gone");
    auto current = commands::recording_status_core(*app_state);
    // The session id is taken out before the answer is built, so this route does not report it.
    if (current) current->session_id.reset();
    return answer(current);
}

}  // namespace

// Method and pattern must equal a row of the router's protected table letter for letter, or the
// router leaves the entry out and that row answers 501.
std::vector<RouteHandler> recording_routes() {
    return {
        {"POST", "/api/recording/start", start},   {"POST", "/api/recording/stop", stop},
        {"POST", "/api/recording/cancel", cancel}, {"POST", "/api/recording/pause", pause},
        {"POST", "/api/recording/resume", resume}, {"GET", "/api/recording/status", status},
    };
}

}  // namespace quorvane::api
