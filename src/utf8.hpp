#pragma once
// UTF-8 checks for text that comes from outside: native libraries, child
// processes, network bodies.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Where a byte string stops being valid UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF): the byte index of the first bad
// sequence and its length in bytes (the longest prefix that could still have
// begun a character, at least 1), or no length when the text ends inside an
// otherwise valid but incomplete sequence.
struct Utf8Fault {
    std::size_t index;
    std::optional<std::size_t> length;
};

std::optional<Utf8Fault> find_utf8_fault(std::string_view text);

inline bool is_valid_utf8(std::string_view text) { return !find_utf8_fault(text); }

// The text with each bad sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view text);

// Strips Unicode white space (the White_Space property) from both ends of
// valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quorvane
