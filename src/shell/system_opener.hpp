#pragma once
// Hands a folder, file or URL to the desktop's handler (xdg-open).
#include <string>

#include "error.hpp"

namespace quorvane::shell {

Status open_with_system(const std::string& target);

// URLs the pages may open: http, https, mailto and tel.
bool is_openable_url(const std::string& url);

}  // namespace quorvane::shell
