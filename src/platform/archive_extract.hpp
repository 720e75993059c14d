#pragma once
// Unpacks a downloaded archive (zip, tar and its compressed forms) into a
// folder, in process. Nothing may land outside that folder: entries with
// absolute paths or ".." parts, and links that point outside, refuse the
// whole archive. Modes are kept as far as the umask allows, so programs keep
// their execute bit.
#include <filesystem>

#include "error.hpp"

namespace quorvane::platform {

// `dest` must exist. The error is the reason, without a prefix.
TextResult<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace quorvane::platform
