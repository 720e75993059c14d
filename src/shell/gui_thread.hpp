#pragma once
// Work for Qt objects runs on the GUI thread; callers on other threads post it.
#include <functional>

namespace quorvane::shell {

// Runs `fn` at once on the GUI thread, else queues it there (dropped when the
// application is already gone).
void run_on_gui(std::function<void()> fn);

}  // namespace quorvane::shell
