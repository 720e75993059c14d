/*
 * Switches recording on or off from the tray. A spawned task reads whether the recorder is active,
 * lets go of the recorder lock, then calls the matching stop or start routine. Failures there are
 * logged, as no caller waits for a result.
 */
#include "commands/tray_toggle.hpp"

#include "app/app_state.hpp"
#include "commands/recording.hpp"
#include "core/runtime.hpp"
#include "logging/log.hpp"

namespace quorvane::commands {
namespace {

constexpr std::string_view kTarget = "quorvane_lib";

void tray_toggle(const core::AppHandlePtr& app) {
    auto state = app->state();
    if (!state) return;
    bool active = false;
    {
        // Held only for the read: the routines take their locks themselves.
        auto recorder = state->recorder.lock();
        if (!recorder) return;
        active = (*recorder)->is_active();
    }
    if (active) {
        if (auto stopped = stop_recording_core(app, *state); !stopped)
            logging::error(kTarget, "Failed to stop recording from tray: {}", stopped.error());
    } else {
        if (auto started = start_recording_core(app, *state); !started)
            logging::error(kTarget, "Failed to start recording from tray: {}", started.error());
    }
}

}  // namespace

void spawn_tray_toggle_task(const core::AppHandlePtr& app) {
    // Captures the handle by value, so it stays alive until the task has run.
    core::runtime().spawn("tray_toggle_task", [app] { tray_toggle(app); });
}

}  // namespace quorvane::commands
