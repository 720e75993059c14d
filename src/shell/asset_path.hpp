#pragma once
// Which file an asset URL may read: only regular files inside the recordings
// folder, judged on the real path after every symbolic link is resolved.
#include <filesystem>
#include <string_view>
#include <expected>

namespace quorvane::shell {

enum class AssetRefusal { NotFound, Denied };

// `requested` is the absolute path the page asked for (already URL-decoded).
std::expected<std::filesystem::path, AssetRefusal> resolve_asset_path(const std::filesystem::path& recordings_dir,
                                                                      std::string_view requested);

// True when `real` (canonical) lies strictly below `root` (canonical).
bool is_strictly_inside(const std::filesystem::path& root, const std::filesystem::path& real);

}  // namespace quorvane::shell
