// The shared UTF-8 checks for outside text.
#include <gtest/gtest.h>

#include "utf8.hpp"

using namespace quorvane;

namespace {

TEST(Utf8, LossyRepairReplacesEachBrokenPart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\x99", "caf\xC3\xA9 \xF0\x9F\x8E\x99"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82", r},                       // cut short: one replacement
        {"\xC0\xAF", r + r},                   // overlong
        {"\xED\xA0\x80", r + r + r},           // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},   // above U+10FFFF
        {"\xE2\x82" "x", r + "x"},
        // Long ASCII runs around the faults and characters across eight-byte words.
        {"notes for the weekly \xFF review of the release", "notes for the weekly " + r + " review of the release"},
        {"seven b\xC3\xA9 and \xF0\x9F\x8E\x99 later on", "seven b\xC3\xA9 and \xF0\x9F\x8E\x99 later on"},
        {"sixteen ascii by\xED\xA0\x80", "sixteen ascii by" + r + r + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Utf8, FaultPositionsAndTrimming) {
    EXPECT_FALSE(find_utf8_fault("ok \xC3\xA9").has_value());
    auto bad = find_utf8_fault("ab\xE2\x82x");
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->index, 2u);
    EXPECT_EQ(bad->length, 2u);
    auto cut = find_utf8_fault("ab\xE2\x82");
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->index, 2u);
    EXPECT_FALSE(cut->length.has_value());
    auto late = find_utf8_fault("0123456789abcdef\xE2\x82x and on");
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->index, 16u);
    EXPECT_EQ(late->length, 2u);
    auto late_cut = find_utf8_fault("01234567\xC3");
    ASSERT_TRUE(late_cut.has_value());
    EXPECT_EQ(late_cut->index, 8u);
    EXPECT_FALSE(late_cut->length.has_value());

    EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x83 \tword\r\n\xC2\xA0"), "word");
    EXPECT_EQ(trim_unicode_whitespace("  "), "");
}

}  // namespace
