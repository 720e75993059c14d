#pragma once
// The texts sent to the language model: transcript lines, token estimates,
// the cutting of a long transcript into parts, and the four kinds of prompt
// (one pass, one part, combining, session title) with the instruction to
// answer in the transcript's language. Pure functions; none fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/segments.hpp"

namespace quorvane::summarization {

struct TranscriptLine {
    std::optional<std::string> speaker;
    std::string text;
    bool operator==(const TranscriptLine&) const = default;
};

struct PromptPair {
    std::string system;
    std::string user;
};

std::vector<TranscriptLine> transcript_lines(std::span<const db::Segment> segments);
// "speaker: text", or the text alone.
std::string transcript_line_text(const TranscriptLine& line);
// The lines' text forms joined by line feeds.
std::string transcript_text(std::span<const TranscriptLine> lines);

// Bytes / 3.5, rounded up, saturating at the 32-bit maximum.
std::uint32_t estimate_tokens(std::string_view text);

// The longest prefix of at most `tokens` × 3.5 bytes that ends on a character boundary.
std::string_view cut_to_tokens(std::string_view text, std::uint32_t tokens);

// Consecutive runs of lines whose estimates add up to at most `budget`. A
// line that alone exceeds a non-zero budget is split (at a blank where one
// lies near the limit) into pieces that each fit, keeping its speaker, so no
// part request overflows the context. Nothing is reordered or dropped.
std::vector<std::vector<TranscriptLine>> chunk_transcript(std::span<const TranscriptLine> lines,
                                                          std::uint32_t budget);

// The template's text before its first "{transcript}", trimmed; a prompt
// without the placeholder is used whole.
std::string base_system_prompt(std::string_view prompt);

// "IMPORTANT: The transcript is in X. ..." for a known two-letter code other than "en".
std::optional<std::string> language_instruction(const std::optional<std::string>& language);

PromptPair build_single_prompt(std::string_view system, std::string_view transcript,
                               const std::optional<std::string>& language);
// `index` counts from 0.
PromptPair build_part_prompt(std::string_view system, std::string_view part_text, std::size_t index,
                             std::size_t count, const std::optional<std::string>& language);
PromptPair build_combine_prompt(std::string_view system, std::span<const std::string> part_summaries,
                                const std::optional<std::string>& language);
PromptPair build_title_prompt(std::string_view summary, const std::optional<std::string>& language);

}  // namespace quorvane::summarization
