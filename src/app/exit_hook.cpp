#include "app/exit_hook.hpp"

#include <optional>

#include "db/sessions.hpp"
#include "logging/log.hpp"

namespace quorvane::app {
namespace {

constexpr std::string_view kTarget = "quorvane_lib";

// A recording under way is finished, and its session completed with what the
// file holds, so an orderly exit (the tray's Quit, a session end's SIGTERM)
// leaves nothing for the next start to recover.
void finish_recording(AppState& state) {
    std::optional<audio::StopOutcome> outcome;
    double duration = 0.0;
    {
        auto recorder = state.recorder.lock();
        if (!recorder) {
            logging::warn(kTarget, "Recording not finished at exit: {}", recorder.error());
            return;
        }
        if ((*recorder)->is_active()) {
            logging::info(kTarget, "Finishing the running recording before exit");
            auto stopped = (*recorder)->stop();
            if (!stopped) {
                logging::warn(kTarget, "Failed to finish the recording at exit: {}", stopped.error().text());
                return;
            }
            outcome = *stopped;
        } else {
            // Ended by itself a moment ago, before its status task completed it.
            outcome = (*recorder)->take_ended();
        }
        if (auto recorder_state = (*recorder)->state()) duration = recorder_state->duration_seconds;
    }
    if (!outcome || !outcome->session_id) return;
    if (!outcome->finished) {
        logging::warn(kTarget, "Recording of session {} is still being written; it is left for the recovery at the next start",
                      *outcome->session_id);
        return;
    }
    auto db = state.db.lock();
    if (!db) {
        logging::warn(kTarget, "Recording of session {} not completed at exit: {}", *outcome->session_id, db.error());
        return;
    }
    auto completed = db::complete_recording(**db, *outcome->session_id, duration);
    if (!completed)
        logging::warn(kTarget, "Recording of session {} not completed at exit: {}", *outcome->session_id,
                      completed.error());
    else if (*completed)
        logging::info(kTarget, "Recording of session {} completed at exit: {:.1f} s kept", *outcome->session_id,
                      duration);
}

}  // namespace

void run_exit_hook(AppState& state) {
    // The local API stops accepting, and the token uses it admitted are recorded before the process goes.
    if (auto server = state.api_server.lock()) (*server)->reset();
    else logging::warn(kTarget, "Local API not stopped at exit: {}", server.error());
    finish_recording(state);
    auto server = state.llm_server.lock();
    if (!server) {
        // The manager stops its child when the state is dropped.
        logging::warn(kTarget, "Language-model server not stopped at exit: {}", server.error());
        return;
    }
    (*server)->stop();
}

}  // namespace quorvane::app
