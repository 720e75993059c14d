#pragma once
// Hands a folder, file or URL to the desktop's handler (xdg-open).
#include <filesystem>
#include <string>

#include "error.hpp"

namespace quorvane::shell {

Status open_with_system(const std::string& target);

// Shows the folder that holds `item` (an absolute path). Only folders inside
// `allowed_root` are opened: the handler opens whatever it is given, so a page
// must not be able to point it at a file of its choice.
Status reveal_in_folder(const std::filesystem::path& item, const std::filesystem::path& allowed_root);

// URLs the pages may open: http, https, mailto and tel.
bool is_openable_url(const std::string& url);

}  // namespace quorvane::shell
