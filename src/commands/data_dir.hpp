#pragma once
// Commands that need the application-data folder while they run.
#include <filesystem>
#include <string_view>

#include "core/app_handle.hpp"

namespace quorvane::commands {

// The folder, or the shell's own text when it cannot be resolved ("unknown path").
TextResult<std::filesystem::path> resolve_data_dir(const core::AppHandle& app);

// The folder below the application-data folder that holds the model files
// (and a downloaded llama-server).
inline constexpr std::string_view kModelsFolder = "models";

// Whether a model's stored path (relative to the models folder) stays inside
// it: not empty, not absolute, no "..".
bool stays_inside_models(std::string_view relative);

}  // namespace quorvane::commands
