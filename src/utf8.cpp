#include "utf8.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Scans one sequence at the start of `bytes`. Returns its length when it is
// well formed; otherwise 0 and, in `consumed`, how many bytes form the longest
// prefix that could still have become a character (at least 1).
std::size_t scan(std::string_view bytes, std::size_t& consumed) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    consumed = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= bytes.size()) return 0;
        const auto c = static_cast<unsigned char>(bytes[i]);
        const bool ok = i == 1 ? (c >= lo && c <= hi) : is_continuation(c);
        if (!ok) return 0;
        consumed = i + 1;
    }
    return need;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    std::size_t consumed;
    return scan(bytes, consumed);
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = utf8_sequence_length(bytes);
        if (n == 0) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t consumed;
        const auto n = scan(bytes, consumed);
        if (n > 0) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        } else {
            out.append(kReplacement);
            bytes.remove_prefix(consumed);
        }
    }
    return out;
}

}  // namespace quorvane
