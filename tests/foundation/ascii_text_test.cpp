// The ASCII helpers behind header, media-type, shortcut and log-level parsing.
#include <gtest/gtest.h>

#include "ascii_text.hpp"

using namespace quorvane;

namespace {

TEST(AsciiText, LowerTouchesOnlyAsciiLettersAndTrimOnlyBlanks) {
    // Bytes of a UTF-8 "É" must survive lower-casing whatever the locale says.
    EXPECT_EQ(ascii_lower("Content-TYPE: \xC3\x89t\xC3\xA9 Z@[`{"), "content-type: \xC3\x89t\xC3\xA9 z@[`{");

    struct Case {
        std::string_view in, out;
    };
    for (auto c : {Case{"  ctrl + k\t", "ctrl + k"}, Case{" \t \t", ""}, Case{"", ""}, Case{"a", "a"},
                   Case{"\r\nx\r\n", "\r\nx\r\n"}, Case{"\t a b \t", "a b"}}) {
        EXPECT_EQ(trim_blanks(c.in), c.out) << '"' << c.in << '"';
    }
}

}  // namespace
