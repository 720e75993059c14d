#pragma once
// The path of the program file this process runs. It is read once, at the
// first call: after a self-update has put a new file at that path, the kernel
// names the running image "(deleted)", while the path still names the
// installed program, which is what a restart must start.
#include <filesystem>

#include "error.hpp"

namespace quorvane::platform {

// Call it early (start-up) so the first read happens before any update.
const Result<std::filesystem::path>& running_executable();

}  // namespace quorvane::platform
