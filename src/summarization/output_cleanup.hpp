#pragma once
// Clean-up of a model's answer: reasoning blocks between "<think>" and
// "</think>" never reach the reader, and closing remarks addressed to the
// reader ("Let me know ...") are cut from the end of the answer.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::summarization {

inline constexpr std::string_view kEngineLogTarget = "quorvane_lib::summarization::engine";

// Receives the visible answer piece by piece; never an empty piece.
using TokenSink = std::function<void(std::string_view piece)>;

// Passes streamed text on while holding think blocks back. A tail that could
// be the start of a tag waits for the next piece, so a tag split across
// pieces is still recognised. One filter per answer.
class ThinkFilter {
public:
    explicit ThinkFilter(const TokenSink& on_token) : on_token_(on_token) {}

    void push(std::string_view piece);
    // Sends a held-back tail outside a block, then returns the whole raw
    // answer without think blocks, trimmed.
    std::string finish();

    // Everything pushed so far, unfiltered.
    const std::string& raw() const { return buffer_; }

private:
    const TokenSink& on_token_;
    std::string buffer_;
    std::size_t emitted_ = 0;
    bool inside_think_ = false;
};

// The text without think blocks (an unclosed block runs to the end), trimmed.
std::string strip_think_blocks(std::string_view text);

// The text without closing remarks near its end, trimmed.
std::string strip_trailing_chatter(std::string_view text);

// The DEBUG line with the start of an answer that held a think block.
void log_raw_output_preview(std::string_view raw);

}  // namespace quorvane::summarization
