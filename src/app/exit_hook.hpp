#pragma once
// What runs once when the program exits: the local API server stops (its
// admitted requests' token uses recorded), a running recording finishes its
// WAV file and its session is completed with what the file holds, and the
// language-model server child is stopped.
#include "app/app_state.hpp"

namespace quorvane::app {

void run_exit_hook(AppState& state);

}  // namespace quorvane::app
