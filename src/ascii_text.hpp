#pragma once
// Small ASCII text helpers for the grammars the program reads (header fields,
// media types, shortcut names, log levels), where case and blanks are ASCII
// only whatever locale the process runs under.
#include <string>
#include <string_view>

namespace quorvane {

// Lower-cases ASCII letters and leaves every other byte as it is.
std::string ascii_lower(std::string_view text);

// Strips spaces and tabs from both ends.
std::string_view trim_blanks(std::string_view text);

}  // namespace quorvane
