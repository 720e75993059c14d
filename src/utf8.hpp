#pragma once
// UTF-8 checks for text that comes from outside (child output, network bodies).
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// Length of the well-formed UTF-8 sequence at the start of `bytes` (1 to 4),
// or 0 when it does not start with one.
std::size_t utf8_sequence_length(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed part replaced by U+FFFD, one replacement for
// each maximal part that could have begun a character.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorvane
