/*
 * Byte-wise helpers that compare against fixed ASCII characters, so no locale takes part in the
 * result.
 */
#include "ascii_text.hpp"

namespace quorvane {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == text.npos) return {};
    // The result is a view into the caller's text, which must outlive it. For " a b " the ends are
    // 1 and 3, so three characters stay.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace quorvane
