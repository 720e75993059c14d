#pragma once
// The desktop pages carried inside the executable.
#include <span>

#include "embedded_file.hpp"

namespace quorvane::shell {

using quorvane::EmbeddedFile;

namespace pages {
// The page set (generated at build time from src/shell/pages).
std::span<const EmbeddedFile> embedded_files();
}  // namespace pages

}  // namespace quorvane::shell
