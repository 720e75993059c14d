#pragma once
// UTF-8 checks and trimming for text that arrives from native libraries.
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvane::transcription {

// Where a byte string stops being valid UTF-8: the byte index of the first bad
// sequence and its length in bytes, or no length when the text ends inside an
// otherwise valid but incomplete sequence.
struct Utf8Fault {
    std::size_t index;
    std::optional<std::size_t> length;
};

std::optional<Utf8Fault> find_utf8_fault(std::string_view text);

// Strips Unicode white space (the White_Space property) from both ends of
// valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quorvane::transcription
