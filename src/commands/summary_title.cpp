// Clean-up of a generated session title.
#include "commands/summary.hpp"

#include "utf8.hpp"

namespace quorvane::commands {
namespace {

constexpr std::size_t kMaxTitleChars = 50;

// Byte length of the first `count` characters.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

}  // namespace

std::optional<std::string> clean_summary_title(std::string_view raw) {
    std::string_view title = trim_unicode_whitespace(raw);
    if (title.empty()) return std::nullopt;
    // A lone quote character counts as empty: it is no title.
    if (title.size() >= 2 && title.front() == title.back() && (title.front() == '"' || title.front() == '\'')) {
        title.remove_prefix(1);
        title.remove_suffix(1);
    } else if (title == "\"" || title == "'") {
        return std::nullopt;
    }
    if (title.ends_with('.')) title.remove_suffix(1);
    title = trim_unicode_whitespace(title);
    if (title.empty()) return std::nullopt;
    const auto limit = prefix_bytes(title, kMaxTitleChars);
    if (limit == title.size()) return std::string(title);
    const auto head = title.substr(0, limit);
    const auto blank = head.rfind(' ');
    return std::string(blank == head.npos ? head : head.substr(0, blank)) + "...";
}

}  // namespace quorvane::commands
