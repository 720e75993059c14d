// The pure text side of summaries: token estimates and the budget, chunking,
// the language rule, the four prompt builders and title clean-up.
#include <gtest/gtest.h>

#include <numeric>

#include "commands/summary.hpp"
#include "summarization/budget.hpp"
#include "summarization/prompts.hpp"

using namespace quorvane;
using namespace quorvane::summarization;

namespace {

// A line of `tokens` estimated tokens (3.5 bytes each, so 2 tokens per 7 bytes).
TranscriptLine line_of_tokens(std::uint32_t tokens, char fill = 'x') {
    // The cast drops half a byte for odd counts, and rounding up in the estimate makes good for
    // it: 3 tokens give 10 bytes, and 10 / 3.5 = 2.86 counts as 3 again.
    return {std::nullopt, std::string(static_cast<std::size_t>(tokens * 3.5), fill)};
}

// Reduces the chunks to their line counts, so that a grouping can be compared with a short list.
std::vector<std::size_t> chunk_sizes(const std::vector<std::vector<TranscriptLine>>& chunks) {
    std::vector<std::size_t> sizes;
    for (const auto& c : chunks) sizes.push_back(c.size());
    return sizes;
}

}  // namespace

TEST(TokenEstimate, RoundsBytesOverThreeAndAHalfUp) {
    EXPECT_EQ(estimate_tokens(""), 0u);
    EXPECT_EQ(estimate_tokens("1234567"), 2u);
    // 7 bytes are exactly 2 tokens; the eighth makes 2.29, which rounds up to 3.
    EXPECT_EQ(estimate_tokens("12345678"), 3u);
    // The speaker counts too: "Hello" alone is 5 bytes and would be 2 tokens.
    EXPECT_EQ(estimate_tokens(transcript_line_text({"S1", "Hello"})), 3u);
    EXPECT_EQ(estimate_tokens(transcript_line_text({std::nullopt, ""})), 0u);
}

TEST(TokenBudget, FollowsTheWorkedExamples) {
    struct Case {
        std::size_t system_bytes;
        std::uint32_t ctx, max_tokens, overhead, available;
    };
    // First row: 700 bytes are 200 tokens, and 200 + 1024 for the answer + 50 in reserve = 1274.
    // Of the remaining 2822 tokens 95 percent are available, rounded down to 2680. In the last row
    // the context is smaller than the overhead; the result is 0 and does not wrap around.
    for (const auto& c : std::vector<Case>{
             {700, 4096, 1024, 1274, 2680},
             {1000, 8192, 2048, 2384, 5517},
             {0, 1074, 1024, 1074, 0},  // context equal to the overhead leaves nothing
             {0, 100, 1024, 1074, 0},
         }) {
        const auto b = token_budget(std::string(c.system_bytes, 's'), c.ctx, c.max_tokens);
        EXPECT_EQ(b.overhead, c.overhead) << c.ctx;
        EXPECT_EQ(b.available, c.available) << c.ctx;
    }
    // Half of the answer length, but no more than 768: 1536 just reaches that limit, and 4096
    // would give 2048 without it.
    EXPECT_EQ(part_max_tokens(1024), 512u);
    EXPECT_EQ(part_max_tokens(1536), 768u);
    EXPECT_EQ(part_max_tokens(4096), 768u);
}

TEST(Chunking, KeepsLinesTogetherUpToTheBudget) {
    EXPECT_TRUE(chunk_transcript({}, 10).empty());
    const std::vector<TranscriptLine> fours = {line_of_tokens(4), line_of_tokens(4), line_of_tokens(4)};
    // 4 + 4 = 8 fits into 10, but a third line would make 12 and so starts a new chunk.
    EXPECT_EQ(chunk_sizes(chunk_transcript(fours, 10)), (std::vector<std::size_t>{2, 1}));
    // Even with a budget of 0 no line is lost: each gets a chunk of its own.
    EXPECT_EQ(chunk_sizes(chunk_transcript(fours, 0)), (std::vector<std::size_t>{1, 1, 1}));
    // The chunks give back the input in order.
    std::vector<TranscriptLine> joined;
    for (const auto& c : chunk_transcript(fours, 10)) joined.insert(joined.end(), c.begin(), c.end());
    EXPECT_EQ(joined, fours);
}

TEST(Chunking, SplitsALineLargerThanTheBudgetIntoPiecesThatFit) {
    // 50 tokens of words with a speaker, budget 10: every piece fits and keeps the speaker.
    std::string text;
    while (text.size() < 175) text += "word ";
    // 35 times "word " is exactly 175 bytes. The second line has no speaker, which tells it apart
    // from the pieces of the first.
    const std::vector<TranscriptLine> lines = {{"S1", text}, {std::nullopt, "next"}};
    const auto chunks = chunk_transcript(lines, 10);
    // 50 tokens of text need at least five chunks of 10, before the repeated speaker is counted.
    ASSERT_GT(chunks.size(), 4u);
    std::string rebuilt;
    for (const auto& chunk : chunks) {
        std::uint32_t sum = 0;
        for (const auto& l : chunk) sum += estimate_tokens(transcript_line_text(l));
        EXPECT_LE(sum, 10u);
    }
    // Stops before the last chunk, which holds "next". As the earlier chunks give back the whole
    // long line, this also shows that "next" was not packed together with its last piece.
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        for (const auto& l : chunks[i]) {
            EXPECT_EQ(l.speaker, std::optional<std::string>("S1"));
            rebuilt += (rebuilt.empty() ? "" : " ") + l.text;
        }
    }
    EXPECT_EQ(rebuilt, text);  // only the blanks at the cuts went, and they come back here
    EXPECT_EQ(chunks.back().back().text, "next");

    // No blank at all, and characters of three bytes: cuts fall on character boundaries.
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += "\u20ac";
    // Four tokens allow 14 bytes and the character takes three, so a piece holds at most four of
    // them, 12 bytes.
    for (const auto& chunk : chunk_transcript(std::vector<TranscriptLine>{{std::nullopt, wide}}, 4))
        for (const auto& l : chunk) {
            EXPECT_EQ(l.text.size() % 3, 0u);
            EXPECT_LE(estimate_tokens(l.text), 4u);
        }
}

TEST(LanguageRule, NamesOnlyKnownCodesOtherThanEnglish) {
    // None of these may fail: a missing, empty, regional, three-letter or unlisted code simply
    // adds no instruction to the prompt.
    for (const std::optional<std::string>& none : {std::optional<std::string>{}, std::optional<std::string>("en"),
                                                  std::optional<std::string>("EN"), std::optional<std::string>("de-DE"),
                                                  std::optional<std::string>("deu"), std::optional<std::string>(""),
                                                  std::optional<std::string>("ur")})
        EXPECT_FALSE(language_instruction(none)) << none.value_or("(none)");
    EXPECT_EQ(language_instruction("de"),
              "IMPORTANT: The transcript is in German. You MUST write your entire response in German.");
    EXPECT_EQ(language_instruction("zh"),
              "IMPORTANT: The transcript is in Chinese. You MUST write your entire response in Chinese.");
}

TEST(PromptBuilders, WriteTheFixedTexts) {
    // The text is cut at the first placeholder and the blanks before it go too. Without a
    // placeholder it comes back unchanged, outer blanks included.
    EXPECT_EQ(base_system_prompt("Summarize.\n\n{transcript}"), "Summarize.");
    EXPECT_EQ(base_system_prompt("{transcript} after"), "");
    EXPECT_EQ(base_system_prompt("  no placeholder  "), "  no placeholder  ");
    EXPECT_EQ(base_system_prompt("a {transcript} b {transcript}"), "a");

    const auto single = build_single_prompt("Sum.", "A: hi", "fr");
    EXPECT_EQ(single.system,
              "Sum.\n\nIMPORTANT: The transcript is in French. You MUST write your entire response in French.");
    EXPECT_EQ(single.user, "Transcript:\n\nA: hi");
    // An empty template still gets the separator, so the system text then starts with two line
    // feeds.
    EXPECT_EQ(build_single_prompt("", "t", "de").system.substr(0, 2), "\n\n");

    // The index counts from zero and the text from one: 0 of 3 is written as "part 1 of 3".
    const auto part = build_part_prompt("Sum.", "text", 0, 3, std::nullopt);
    EXPECT_EQ(part.system, "Sum.\n\nThis is part 1 of 3 from a longer transcript. Summarize this section thoroughly "
                           "\u2014 your summary will be combined with the other parts later.");
    EXPECT_EQ(part.user, "Transcript (part 1/3):\n\ntext");

    const std::vector<std::string> parts = {"A", "B", "C"};
    const auto combine = build_combine_prompt("Sum.", parts, std::nullopt);
    // 121 bytes is the length of the fixed heading, 35 tokens by the estimate. The grouping test
    // below counts on that size, so a new wording changes both.
    const std::string heading = combine.user.substr(0, 121);
    EXPECT_TRUE(heading.ends_with("Combine them into one final summary:\n\n"));
    EXPECT_EQ(combine.user.substr(121), "--- Part 1 ---\nA\n\n--- Part 2 ---\nB\n\n--- Part 3 ---\nC\n\n");
    EXPECT_TRUE(combine.system.starts_with("Sum.\n\nYou are combining partial summaries"));

    const auto title = build_title_prompt(std::string(501, 'x'), std::nullopt);
    EXPECT_EQ(title.system.size(), 172u);
    EXPECT_EQ(title.user.size(), 500u);
    std::string wide;
    // 1200 bytes but only 400 characters. Nothing is cut, because the limit of 500 counts
    // characters.
    for (int i = 0; i < 400; ++i) wide += "\u20ac";
    EXPECT_EQ(build_title_prompt(wide, std::nullopt).user, wide);
    EXPECT_EQ(build_title_prompt(std::string(500, 'y'), std::nullopt).user.size(), 500u);
}

TEST(CombiningGroups, GroupNeighboursThatFitAndAlwaysShrink) {
    const std::vector<std::string> four(4, std::string(70, 'p'));  // 20 tokens each
    // The heading alone is 35 tokens; each part adds about 25.
    const auto one_group = group_for_combining("", four, std::nullopt, 1000);
    // A group is the index of its first part and the index after its last.
    EXPECT_EQ(one_group, (std::vector<SummaryGroup>{{0, 4}}));
    // With its marker and line feeds a part of 70 bytes takes 87. Two parts and the heading are
    // 121 + 174 = 295 bytes, 85 tokens; a third would make 382 bytes, 110 tokens, and exceed 90.
    const auto pairs = group_for_combining("", four, std::nullopt, 90);
    EXPECT_EQ(pairs, (std::vector<SummaryGroup>{{0, 2}, {2, 4}}));
    // Nothing fits even alone: pairs anyway, so each round halves the count.
    EXPECT_EQ(group_for_combining("", four, std::nullopt, 5), (std::vector<SummaryGroup>{{0, 2}, {2, 4}}));
    const std::vector<std::string> three(3, std::string(70, 'p'));
    // With an odd count the last part stays alone; three still become two, so repeated rounds come
    // to an end.
    EXPECT_EQ(group_for_combining("", three, std::nullopt, 5), (std::vector<SummaryGroup>{{0, 2}, {2, 3}}));
}

TEST(CutToTokens, EndsOnACharacterBoundary) {
    // Two tokens allow 7 bytes, so the eighth letter goes.
    EXPECT_EQ(cut_to_tokens("abcdefgh", 2), "abcdefg");
    EXPECT_EQ(cut_to_tokens("abcdef\u00e9", 2), "abcdef");  // the limit of 7 bytes falls inside "é"
    EXPECT_EQ(cut_to_tokens("anything", 0), "");
    EXPECT_EQ(cut_to_tokens("short", 100), "short");
}

TEST(TitleCleanUp, MakesAListTitleOrNothing) {
    struct Case {
        std::string raw;
        std::optional<std::string> title;
    };
    const std::string sixty_no_blank(60, 'a');
    // 60 characters, with the last blank before the limit right after the 44 letters.
    std::string blank_at_45 = std::string(44, 'b') + " " + std::string(15, 'c');
    // One matching pair of outer quotes is removed first, then one full stop. In the second case
    // the text ends in the full stop, so the quotes are no outer pair and stay. A title of up to
    // 50 characters is kept; a longer one is cut at the last blank within the limit, or at 50 if
    // there is none, and the dots come on top of that.
    const std::vector<Case> cases = {
        {"  \"Quarterly Budget Review.\"\n", "Quarterly Budget Review"},
        {"\"Weekly Sync\".", "\"Weekly Sync\""},
        {"'Roadmap'", "Roadmap"},
        {"\"\"", std::nullopt},
        {"   ", std::nullopt},
        {"\"", std::nullopt},
        {"\"Mixed'", "\"Mixed'"},
        {"Plan...", "Plan.."},
        {std::string(50, 'z'), std::string(50, 'z')},
        {blank_at_45, std::string(44, 'b') + "..."},
        {sixty_no_blank, std::string(50, 'a') + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::clean_summary_title(c.raw), c.title) << c.raw;
}
