#pragma once
// Names that come from outside (a stored row, a download address) and are
// joined to a folder: only a plain name may reach the file system, so a
// delete, a read or a write never leaves that folder.
#include <string_view>

namespace quorvane::platform {

// Non-empty, without "/", "\" or NUL, and without "..".
bool is_plain_file_name(std::string_view name);

}  // namespace quorvane::platform
