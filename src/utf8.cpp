/*
 * Finds the first invalid sequence in a byte string, repairs text by replacing such sequences, and
 * trims white space. utf8_lossy() calls find_utf8_fault() again on what is left after each fault.
 * The trimming decodes without checks, so it needs text already known to be valid.
 */
#include "utf8.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

namespace quorvane {
namespace {

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `at` of valid UTF-8 text; returns it and its width.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t at) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    // The lead byte alone gives the width, which holds only for valid text. E2 80 83 has width 3
    // and yields 0x2, then 0x80, then 0x2003.
    const std::size_t width = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t c = width == 1 ? b0 : width == 2 ? (b0 & 0x1F) : width == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < width; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
    return {c, width};
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Text read back from storage is mostly ASCII: pass eight such bytes at a time.
        if (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, sizeof word);
            // A byte is ASCII when its top bit is clear, so one mask tests all eight, whatever the
            // byte order.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        // Allowed range of the second byte and the sequence width, per leading byte.
        unsigned char lo = 0x80, hi = 0xBF;
        std::size_t width = 0;
        // C0 and C1 could only start overlong forms, so they fall through to the one-byte fault
        // below.
        if (in(b0, 0xC2, 0xDF)) {
            width = 2;
        } else if (in(b0, 0xE0, 0xEF)) {
            width = 3;
            // The narrowed second byte keeps out overlong forms (E0, F0), surrogates (ED) and
            // values above U+10FFFF (F4).
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (in(b0, 0xF0, 0xF4)) {
            width = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return Utf8Fault{i, 1};
        }
        for (std::size_t k = 1; k < width; ++k) {
            if (i + k >= s.size()) return Utf8Fault{i, std::nullopt};
            const auto b = static_cast<unsigned char>(s[i + k]);
            const bool ok = k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
            // The bad byte is left out of the length, as it may start a character of its own. E2
            // 82 41 gives index 0 and length 2, so utf8_lossy() goes on at 41 and keeps the "A".
            if (!ok) return Utf8Fault{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (auto fault = find_utf8_fault(s)) {
        out.append(s.substr(0, fault->index));
        out.append("\xEF\xBF\xBD");
        // A fault without a length runs to the end of the text, so the whole tail becomes one
        // replacement.
        s.remove_prefix(fault->index + fault->length.value_or(s.size() - fault->index));
    }
    out.append(s);
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view s) {
    while (!s.empty()) {
        auto [c, width] = decode_at(s, 0);
        if (!is_white_space(c)) break;
        s.remove_prefix(width);
    }
    while (!s.empty()) {
        // The last character starts at the nearest byte from the end that is not a continuation
        // byte (10xxxxxx).
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        auto [c, width] = decode_at(s, start);
        if (!is_white_space(c)) break;
        s.remove_suffix(width);
    }
    return s;
}

}  // namespace quorvane
