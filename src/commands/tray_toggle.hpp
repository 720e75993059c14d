#pragma once
// The tray menu's recording item: stops the active recording (paused counts
// as active) or starts one, from a task of its own; outcomes go to the log.
#include "core/app_handle.hpp"

namespace quorvane::commands {

void spawn_tray_toggle_task(const core::AppHandlePtr& app);

}  // namespace quorvane::commands
