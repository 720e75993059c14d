#pragma once
// Folders and files that only their owner may read: the application-data
// folder, the database and the logs hold recordings' names, transcripts and
// the API token.
#include <filesystem>
#include <system_error>

namespace quorvane::platform {

// Creates the folder and every missing parent, each readable by its owner only.
// An existing folder is left as it is.
std::error_code create_private_folder(const std::filesystem::path& dir);

// Creates an empty file readable by its owner only when nothing is at the path.
void create_private_file(const std::filesystem::path& file);

}  // namespace quorvane::platform
