#include "app/exit_hook.hpp"

#include "logging/log.hpp"

namespace quorvane::app {
namespace {
constexpr std::string_view kTarget = "quorvane_lib";
}

void run_exit_hook(AppState& state) {
    if (auto recorder = state.recorder.lock(); recorder && (*recorder)->is_active()) {
        logging::info(kTarget, "Finishing the running recording before exit");
        if (auto stopped = (*recorder)->stop(); !stopped)
            logging::warn(kTarget, "Failed to finish the recording at exit: {}", stopped.error().text());
    }
    auto server = state.llm_server.lock();
    if (!server) {
        // The manager stops its child when the state is dropped.
        logging::warn(kTarget, "Language-model server not stopped at exit: {}", server.error());
        return;
    }
    (*server)->stop();
}

}  // namespace quorvane::app
