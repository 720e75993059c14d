/*
 * Separates a model's visible answer from its reasoning and its closing remarks. ThinkFilter works
 * live: pieces collect in one buffer, and an offset marks how much of it has been passed on or
 * skipped, so a tag split between pieces is still recognised. The final text is computed afresh
 * from the whole buffer, independently of what was streamed.
 */
#include "summarization/output_cleanup.hpp"

#include <algorithm>
#include <array>

#include "logging/log.hpp"
#include "utf8.hpp"

namespace quorvane::summarization {
namespace {

constexpr std::string_view kOpenTag = "<think>";
constexpr std::string_view kCloseTag = "</think>";

// Phrases that open a remark to the reader rather than a part of the answer.
constexpr std::array<std::string_view, 10> kClosingPhrases = {
    "Let me know", "Please let me know", "Feel free to", "I hope this", "If you need",
    "Note:",       "Note that",          "I can ",       "Would you like", "Is there anything",
};

constexpr std::size_t kPreviewBytes = 300;

// The longest k such that `text` ends with the first k bytes of `tag` (k < tag length).
std::size_t partial_tag_suffix(std::string_view text, std::string_view tag) {
    // "abc<th" against "<think>" gives 3. Callers search for the whole tag first, so a full-length
    // match does not arise.
    for (std::size_t k = std::min(tag.size(), text.size()); k > 0; --k)
        if (text.substr(text.size() - k) == tag.substr(0, k)) return k;
    return 0;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

}  // namespace

void ThinkFilter::push(std::string_view piece) {
    buffer_.append(piece);
    for (;;) {
        // Taken anew on each pass because emitted_ has moved.
        const std::string_view rest = std::string_view(buffer_).substr(emitted_);
        if (rest.empty()) return;
        if (inside_think_) {
            if (const auto at = rest.find(kCloseTag); at != rest.npos) {
                inside_think_ = false;
                emitted_ += at + kCloseTag.size();
                continue;
            }
            // Reasoning is skipped unsent, except a tail that may be the start of the closing tag.
            emitted_ += rest.size() - partial_tag_suffix(rest, kCloseTag);
            return;
        }
        if (const auto at = rest.find(kOpenTag); at != rest.npos) {
            if (at > 0) on_token_(rest.substr(0, at));
            inside_think_ = true;
            emitted_ += at + kOpenTag.size();
            continue;
        }
        // "Hi <th" sends "Hi " and holds "<th"; if "ree" follows, "<three" goes out whole.
        const auto held = partial_tag_suffix(rest, kOpenTag);
        if (held == rest.size()) return;
        on_token_(rest.substr(0, rest.size() - held));
        emitted_ += rest.size() - held;
        return;
    }
}

std::string ThinkFilter::finish() {
    // A held tail that never became a tag is ordinary text and is sent now; an unclosed think
    // block is not.
    if (!inside_think_ && emitted_ < buffer_.size()) on_token_(std::string_view(buffer_).substr(emitted_));
    emitted_ = buffer_.size();
    return strip_think_blocks(buffer_);
}

std::string strip_think_blocks(std::string_view text) {
    std::string result;
    std::string_view rest = text;
    for (;;) {
        const auto open = rest.find(kOpenTag);
        if (open == rest.npos) {
            result.append(rest);
            break;
        }
        result.append(rest.substr(0, open));
        const auto after_open = rest.substr(open + kOpenTag.size());
        const auto close = after_open.find(kCloseTag);
        if (close == after_open.npos) break;  // unclosed: the rest is reasoning
        rest = after_open.substr(close + kCloseTag.size());
    }
    return trimmed(result);
}

std::string strip_trailing_chatter(std::string_view text) {
    std::string current(text);
    for (;;) {
        // Only a phrase beyond the first 70 % counts, which protects the same words in the body.
        // In 200 bytes the threshold is 140, so phrases at 150 and 180 cut at 150; the next pass
        // uses 105. Each cut shortens the text, so the loop ends.
        const std::size_t threshold = current.size() * 7 / 10;
        std::size_t cut = current.npos;
        for (const auto phrase : kClosingPhrases) {
            const auto at = current.rfind(phrase);
            if (at != current.npos && at > threshold) cut = std::min(cut, at);
        }
        if (cut == current.npos) return trimmed(current);
        current.resize(cut);
        // Only the end is trimmed here: the next threshold counts the leading blanks too.
        const auto kept = trim_unicode_whitespace(current);
        current.resize(kept.empty() ? 0 : static_cast<std::size_t>(kept.data() - current.data()) + kept.size());
    }
}

void log_raw_output_preview(std::string_view raw) {
    // Without an opening tag nothing is logged.
    if (raw.find(kOpenTag) == raw.npos) return;
    std::size_t end = std::min(raw.size(), kPreviewBytes);
    // Never split a character: step back over continuation bytes.
    while (end < raw.size() && end > 0 && (static_cast<unsigned char>(raw[end]) & 0xC0) == 0x80) --end;
    logging::debug(kEngineLogTarget, "Raw LLM output before think-stripping ({} chars): {}", raw.size(),
                   raw.substr(0, end));
}

}  // namespace quorvane::summarization
