#pragma once
// Where a session's recording lies. The database stores only the file name
// inside the "recordings" folder; a stored value that is not a plain file name
// (a separator, "..") must never lead a delete or a read outside that folder.
#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace quorvane::audio {

inline constexpr std::string_view kRecordingsFolder = "recordings";

// data_dir/recordings/name, or "Invalid recording file name: {}" for a name
// that is not plain.
TextResult<std::filesystem::path> recording_path(const std::filesystem::path& data_dir, std::string_view name);

}  // namespace quorvane::audio
