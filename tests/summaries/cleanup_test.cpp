// Clean-up of model answers: the think filter over streamed pieces, think
// blocks in a finished text, and closing remarks at the end.
#include <gtest/gtest.h>

#include <format>
#include <string>
#include <vector>

#include "summarization/output_cleanup.hpp"
#include "support/log_capture.hpp"

using namespace quorvane::summarization;

namespace {

// The two can differ: forwarded holds the pieces as the sink got them, while the text from
// finish() has its outer blanks removed, as with "Intro " and "Intro".
struct Filtered {
    std::vector<std::string> forwarded;
    std::string returned;
};

// finish() has to come last, since it can still forward text: a held-back "<thi" turns out to be
// ordinary text only when no more input follows.
Filtered run_filter(const std::vector<std::string>& pieces) {
    Filtered out;
    const TokenSink sink = [&](std::string_view piece) { out.forwarded.emplace_back(piece); };
    ThinkFilter filter(sink);
    for (const auto& p : pieces) filter.push(p);
    out.returned = filter.finish();
    return out;
}

// Trims the end only. If the text holds nothing but blanks and line feeds, find_last_not_of gives
// npos, npos + 1 wraps to 0 and the result is empty.
std::string trim_copy(const std::string& s) {
    auto end = s.find_last_not_of(" \n");
    return s.substr(0, end + 1);
}

}  // namespace

TEST(ThinkFilter, ForwardsOnlyVisibleTextAndNeverAnEmptyPiece) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> forwarded;
        std::string returned;
    };
    // In the third case "a" goes out at once and "<" waits, as it may open a tag; "b" rules that
    // out, so "<b" follows as one piece. An unclosed block is dropped, and a close tag without an
    // open one is plain text.
    const std::vector<Case> cases = {
        {{"<think>plan</think>Hello"}, {"Hello"}, "Hello"},
        {{"<th", "ink>x</th", "ink>y"}, {"y"}, "y"},
        {{"a<", "b"}, {"a", "<b"}, "a<b"},
        {{"5 <", " 6"}, {"5 ", "< 6"}, "5 < 6"},
        {{"Intro <think>never closed"}, {"Intro "}, "Intro"},
        {{"ends in <thi"}, {"ends in ", "<thi"}, "ends in <thi"},
        {{"a </think> b"}, {"a </think> b"}, "a </think> b"},
        {{"  \n "}, {"  \n "}, ""},
        {{"<think>a</think>", "<think>b</think>", "Done"}, {"Done"}, "Done"},
        // A close tag split over three pieces inside a block.
        {{"<think>x</", "thi", "nk>after"}, {"after"}, "after"},
        // A multi-byte character right before a held-back tail stays whole.
        {{"Gr\u00fc\u00df <", "think>z</think>!"}, {"Gr\u00fc\u00df ", "!"}, "Gr\u00fc\u00df !"},
    };
    for (const auto& c : cases) {
        const auto out = run_filter(c.pieces);
        EXPECT_EQ(out.forwarded, c.forwarded) << c.pieces.front();
        EXPECT_EQ(out.returned, c.returned) << c.pieces.front();
        for (const auto& f : out.forwarded) EXPECT_FALSE(f.empty());
    }
}

TEST(ThinkFilter, HoldsBackAtMostATagPrefix) {
    std::vector<std::string> forwarded;
    const TokenSink sink = [&](std::string_view piece) { forwarded.emplace_back(piece); };
    ThinkFilter filter(sink);
    // "<think" lacks just its last character, so it is held back while the text before it goes
    // out.
    filter.push("text <think");
    EXPECT_EQ(forwarded, std::vector<std::string>{"text "});
    // The open tag is now complete and the close tag is one character short, so the count of
    // pieces stays at one.
    filter.push(">hidden</think");
    EXPECT_EQ(forwarded.size(), 1u);
    filter.push("> shown");
    EXPECT_EQ(forwarded.back(), " shown");
}

TEST(StripThinkBlocks, RemovesEveryBlockAndAnUnclosedTail) {
    EXPECT_EQ(strip_think_blocks("a<think>x</think>b<think>y</think>c"), "abc");
    // Blocks do not nest: the first close tag ends the block that began at the first open tag, and
    // the second close tag stays as text.
    EXPECT_EQ(strip_think_blocks("<think>a<think>b</think>c</think>d"), "c</think>d");
    // The blanks around the remaining text are trimmed as well.
    EXPECT_EQ(strip_think_blocks("  keep <think>open"), "keep");
    EXPECT_EQ(strip_think_blocks(""), "");
}

TEST(StripTrailingChatter, CutsPhrasesBeyondSeventyPercent) {
    // 100 bytes: a phrase at offset 70 stays, one at 71 goes.
    const std::string body70(70, 'x');
    // 70 bytes, the 6 of "Note: " and 24 more make 100, so an offset in bytes is also a
    // percentage. The limit itself does not count as beyond it.
    const std::string at70 = body70 + "Note: " + std::string(24, 'y');
    ASSERT_EQ(at70.size(), 100u);
    EXPECT_EQ(strip_trailing_chatter(at70), at70);
    const std::string at71 = std::string(71, 'x') + "Note: " + std::string(23, 'y');
    EXPECT_EQ(strip_trailing_chatter(at71), std::string(71, 'x'));

    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string summary = "## Summary\n- We agreed on the plan for the launch next week with the team.\n";
    const std::vector<Case> cases = {
        {"", ""},
        {summary + "\nLet me know if you need more.", trim_copy(summary)},
        // Early and again near the end: cut at the last occurrence.
        {"Note: early. " + summary + "Note: late", "Note: early. " + trim_copy(summary)},
        // Only early: stays.
        {"Feel free to read. " + summary, "Feel free to read. " + trim_copy(summary)},
        // Lower case counts only inside "Please let me know".
        {summary + "let me know", summary + "let me know"},
        {summary + "Please let me know", trim_copy(summary)},
        // Two remarks in a row: the second pass, on the shorter text, removes the other.
        {summary + "I hope this helps.\nWould you like more?", trim_copy(summary)},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_trailing_chatter(c.text), c.expected) << c.text;
}

TEST(RawOutputPreview, LogsTheStartOfAThinkingAnswerWithoutSplittingACharacter) {
    namespace logging = quorvane::logging;
    logging::install({.filter = *logging::Filter::parse("info,quorvane_lib::summarization::engine=debug"),
                      .colour = false, .to_stdout = true, .file = nullptr, .clock = {}});
    quorvane::test::LogCapture log;
    // Text without a think tag logs nothing, which is why a single line is expected below.
    log_raw_output_preview("no tags here");
    // "<think>" has 7 bytes and the letters bring it to 299, so "é" takes offsets 299 and 300. A
    // cut at 300 would keep half of it, hence the preview of 299 bytes. The count in the message
    // is the full size in bytes, 305.
    std::string raw = "<think>" + std::string(292, 'a') + "\u00e9tail";  // byte 300 falls inside "é"
    log_raw_output_preview(raw);
    const auto lines = log.messages(std::string(kEngineLogTarget));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::format("Raw LLM output before think-stripping ({} chars): {}", raw.size(),
                                    raw.substr(0, 299)));
    // The logging set up above holds for the whole process, so it must not be left in place for
    // later tests.
    logging::reset();
}
