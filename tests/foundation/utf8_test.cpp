// The shared UTF-8 checks for outside text.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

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
    // A fault's place and, unless the text ends inside it, its length; near
    // the start and past the first eight bytes (which are checked together).
    struct Fault {
        std::string_view text;
        std::size_t index;
        std::optional<std::size_t> length;
    };
    for (const auto& c : {Fault{"ab\xE2\x82x", 2, 2}, Fault{"ab\xE2\x82", 2, std::nullopt},
                          Fault{"0123456789abcdef\xE2\x82x and on", 16, 2}, Fault{"01234567\xC3", 8, std::nullopt}}) {
        SCOPED_TRACE(c.index);
        auto fault = find_utf8_fault(c.text);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->index, c.index);
        EXPECT_EQ(fault->length, c.length);
    }

    EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x83 \tword\r\n\xC2\xA0"), "word");
    EXPECT_EQ(trim_unicode_whitespace("  "), "");
}

}  // namespace
