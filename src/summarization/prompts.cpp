/*
 * Turns stored segments into speaker-labelled lines, measures them with a byte-based token
 * estimate and wraps text in system/user prompt pairs. A long transcript goes through
 * chunk_transcript, which packs whole lines in order and hands only oversized ones to split_line.
 * The four prompt builders end in with_language, so the answer-language instruction comes last in
 * the system text. No call leaves state behind for the next one. Cuts by size land on UTF-8
 * character starts, so valid input stays valid in every piece.
 */
#include "summarization/prompts.hpp"

#include <algorithm>
#include <cmath>
#include <format>
#include <limits>
#include <utility>

#include "utf8.hpp"

namespace quorvane::summarization {
namespace {

// Shared by estimate_tokens, cut_to_tokens and split_line so that they agree: 100 tokens allow 350
// bytes, and 350 bytes estimate to 100 tokens again. A different ratio in one of them would let a
// cut text exceed its own budget.
constexpr double kBytesPerToken = 3.5;

struct Language {
    std::string_view code;
    std::string_view name;
};

// A code missing here yields no instruction at all. "en" is absent because language_instruction
// returns before the lookup.
constexpr Language kLanguages[] = {
    {"af", "Afrikaans"}, {"ar", "Arabic"},     {"bg", "Bulgarian"},  {"bn", "Bengali"},    {"ca", "Catalan"},
    {"cs", "Czech"},     {"da", "Danish"},     {"de", "German"},     {"el", "Greek"},      {"es", "Spanish"},
    {"et", "Estonian"},  {"fa", "Persian"},    {"fi", "Finnish"},    {"fr", "French"},     {"he", "Hebrew"},
    {"hi", "Hindi"},     {"hr", "Croatian"},   {"hu", "Hungarian"},  {"id", "Indonesian"}, {"it", "Italian"},
    {"ja", "Japanese"},  {"ko", "Korean"},     {"lt", "Lithuanian"}, {"lv", "Latvian"},    {"ms", "Malay"},
    {"nl", "Dutch"},     {"no", "Norwegian"},  {"pl", "Polish"},     {"pt", "Portuguese"}, {"ro", "Romanian"},
    {"ru", "Russian"},   {"sk", "Slovak"},     {"sl", "Slovenian"},  {"sr", "Serbian"},    {"sv", "Swedish"},
    {"th", "Thai"},      {"tr", "Turkish"},    {"uk", "Ukrainian"},  {"vi", "Vietnamese"}, {"zh", "Chinese"},
};

constexpr std::string_view kCombineHeading =
    "The following are summaries from consecutive parts of the same meeting transcript. Combine them into one "
    "final summary:\n\n";
constexpr std::string_view kTitleInstruction =
    "Generate a short descriptive title (max 6 words) for this meeting based on the summary below. Reply with ONLY "
    "the title. No quotes, no trailing punctuation, no explanation.";
// Counted in characters, not bytes, so in UTF-8 the excerpt can take up to 2000 bytes.
constexpr std::size_t kTitleInputChars = 500;

// Steps back over continuation bytes (10xxxxxx) to the start of a character. In "aé" (3 bytes) an
// `at` of 2 lies inside "é" and becomes 1. The result is 0 when the first character alone is
// longer than `at`, which split_line has to handle.
std::size_t char_boundary_at_or_before(std::string_view text, std::size_t at) {
    at = std::min(at, text.size());
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// The first `count` characters (scalar values) of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    // Each round takes one lead byte and then its continuation bytes; text shorter than `count`
    // characters comes back whole.
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

PromptPair with_language(PromptPair pair, const std::optional<std::string>& language) {
    if (auto instruction = language_instruction(language)) pair.system += "\n\n" + *instruction;
    return pair;
}

// Splits a line whose estimate exceeds `budget` into pieces that each fit.
std::vector<TranscriptLine> split_line(const TranscriptLine& line, std::uint32_t budget) {
    // The 2 is the ": " that transcript_line_text inserts. Each piece repeats the speaker, so this
    // cost comes off the room of each one.
    const std::size_t prefix = line.speaker ? line.speaker->size() + 2 : 0;
    // Rounding down keeps the rounded-up estimate within the budget. A budget of 10 gives 35
    // bytes; the speaker "Anna" takes 6 of them and leaves 29 for text.
    const auto limit_bytes = static_cast<std::size_t>(std::floor(budget * kBytesPerToken));
    // Each piece carries at least one character, even when the speaker alone fills the budget.
    const std::size_t room = limit_bytes > prefix ? limit_bytes - prefix : 1;
    std::vector<TranscriptLine> pieces;
    std::string_view rest = line.text;
    while (!rest.empty()) {
        if (rest.size() <= room) {
            pieces.push_back({line.speaker, std::string(rest)});
            break;
        }
        std::size_t cut = char_boundary_at_or_before(rest, room);
        // A first character wider than `room` gives a cut of 0; without taking it whole the loop
        // would never advance.
        if (cut == 0) cut = first_chars(rest, 1).size();
        // Prefer a blank in the last fifth of the piece, so words stay whole.
        std::size_t skip = 0;
        // With a cut of 30, a blank at 26 is used, but one at 20 lies before 24 and would waste
        // too much room. The test for a blank above 0 matters for tiny cuts: at a cut of 1 the
        // threshold is 0, and a leading blank would produce an empty piece.
        if (const auto blank = rest.substr(0, cut).rfind(' '); blank != rest.npos && blank > 0 && blank >= cut * 4 / 5) {
            cut = blank;
            skip = 1;
        }
        pieces.push_back({line.speaker, std::string(rest.substr(0, cut))});
        // The blank at the cut is left out, since the break between pieces replaces it.
        rest.remove_prefix(cut + skip);
    }
    return pieces;
}

}  // namespace

std::vector<TranscriptLine> transcript_lines(std::span<const db::Segment> segments) {
    std::vector<TranscriptLine> lines;
    lines.reserve(segments.size());
    for (const auto& s : segments) lines.push_back({s.speaker_label, s.text});
    return lines;
}

std::string transcript_line_text(const TranscriptLine& line) {
    return line.speaker ? std::format("{}: {}", *line.speaker, line.text) : line.text;
}

std::string transcript_text(std::span<const TranscriptLine> lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += transcript_line_text(lines[i]);
    }
    return text;
}

std::uint32_t estimate_tokens(std::string_view text) {
    const double tokens = std::ceil(static_cast<double>(text.size()) / kBytesPerToken);
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    // Compared as doubles before the cast, because converting an out-of-range double to an integer
    // is undefined. 8 bytes give 2.29, hence 3 tokens; empty text gives 0.
    return tokens >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(tokens);
}

std::string_view cut_to_tokens(std::string_view text, std::uint32_t tokens) {
    // 3 tokens allow 10.5 bytes, rounded down to 10. The result is a view into `text` and must not
    // outlive it.
    const auto limit = static_cast<std::size_t>(std::floor(tokens * kBytesPerToken));
    if (text.size() <= limit) return text;
    return text.substr(0, char_boundary_at_or_before(text, limit));
}

std::vector<std::vector<TranscriptLine>> chunk_transcript(std::span<const TranscriptLine> lines,
                                                          std::uint32_t budget) {
    std::vector<std::vector<TranscriptLine>> chunks;
    std::vector<TranscriptLine> current;
    std::uint32_t sum = 0;
    auto add = [&](const TranscriptLine& line, std::uint32_t tokens) {
        // The sum is widened to 64 bits so it cannot wrap past the budget check. The test for an
        // empty run keeps an oversized first line from pushing an empty chunk.
        if (!current.empty() && static_cast<std::uint64_t>(sum) + tokens > budget) {
            chunks.push_back(std::move(current));
            // A moved-from vector has an unspecified content, so it is emptied explicitly before
            // reuse.
            current.clear();
            sum = 0;
        }
        current.push_back(line);
        sum = static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(sum) + tokens,
                                                                 std::numeric_limits<std::uint32_t>::max()));
    };
    for (const auto& line : lines) {
        const auto tokens = estimate_tokens(transcript_line_text(line));
        // A budget of 0 turns splitting off; each line with a non-zero estimate then starts its
        // own chunk.
        if (tokens <= budget || budget == 0) {
            add(line, tokens);
            continue;
        }
        // Pieces go through `add` like ordinary lines, so the first may still join the open chunk
        // and the last may share one with the lines that follow.
        for (const auto& piece : split_line(line, budget)) add(piece, estimate_tokens(transcript_line_text(piece)));
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    return chunks;
}

std::string base_system_prompt(std::string_view prompt) {
    const auto at = prompt.find("{transcript}");
    if (at == prompt.npos) return std::string(prompt);
    // Whatever follows the placeholder is dropped too: "Summarize: {transcript} Be brief." becomes
    // "Summarize:". The transcript itself travels in the user text.
    return std::string(trim_unicode_whitespace(prompt.substr(0, at)));
}

std::optional<std::string> language_instruction(const std::optional<std::string>& language) {
    // The match is exact and case-sensitive: "de-AT" fails the length test and "DE" finds no
    // entry, so both give no instruction.
    if (!language || language->size() != 2 || *language == "en") return std::nullopt;
    for (const auto& entry : kLanguages)
        if (entry.code == *language)
            return std::format("IMPORTANT: The transcript is in {0}. You MUST write your entire response in {0}.",
                               entry.name);
    return std::nullopt;
}

PromptPair build_single_prompt(std::string_view system, std::string_view transcript,
                               const std::optional<std::string>& language) {
    return with_language({base_system_prompt(system), std::format("Transcript:\n\n{}", transcript)}, language);
}

// `system` is used as given, here and in build_combine_prompt; only build_single_prompt cuts a
// template at its placeholder. Pass the result of base_system_prompt, or the literal
// "{transcript}" stays in the prompt.
PromptPair build_part_prompt(std::string_view system, std::string_view part_text, std::size_t index,
                             std::size_t count, const std::optional<std::string>& language) {
    const auto number = index + 1;
    return with_language(
        {std::format("{}\n\nThis is part {} of {} from a longer transcript. Summarize this section thoroughly "
                     "\u2014 your summary will be combined with the other parts later.",
                     system, number, count),
         std::format("Transcript (part {}/{}):\n\n{}", number, count, part_text)},
        language);
}

PromptPair build_combine_prompt(std::string_view system, std::span<const std::string> part_summaries,
                                const std::optional<std::string>& language) {
    std::string user(kCombineHeading);
    for (std::size_t i = 0; i < part_summaries.size(); ++i)
        user += std::format("--- Part {} ---\n{}\n\n", i + 1, part_summaries[i]);
    return with_language(
        {std::format("{}\n\nYou are combining partial summaries from different parts of the same meeting. Merge them "
                     "into a single cohesive summary. Remove any duplicates and ensure a logical flow.",
                     system),
         std::move(user)},
        language);
}

PromptPair build_title_prompt(std::string_view summary, const std::optional<std::string>& language) {
    return with_language({std::string(kTitleInstruction), std::string(first_chars(summary, kTitleInputChars))},
                         language);
}

}  // namespace quorvane::summarization
