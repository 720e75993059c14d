#pragma once
// Commands that need the application-data folder while they run.
#include <filesystem>

#include "core/app_handle.hpp"

namespace quorvane::commands {

// The folder, or the shell's own text when it cannot be resolved ("unknown path").
TextResult<std::filesystem::path> resolve_data_dir(const core::AppHandle& app);

}  // namespace quorvane::commands
