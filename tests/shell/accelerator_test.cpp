// Shortcut texts as the settings store them, parsed for the X11 grab.
#include <gtest/gtest.h>

#include "platform/accelerator.hpp"

using namespace quorvane::platform;

TEST(Accelerator, ParsesModifiersAndKeys) {
    struct Case {
        const char* text;
        unsigned modifiers;
        std::uint32_t keysym;
    };
    // Rows pair a text with the modifier mask and X keysym it must give. Function keys count up
    // from F1 at 0xffbe, so F12 is 0xffbe + 11 = 0xffc9 and F24 is 0xffbe + 23 = 0xffd5. Letters
    // give the lower-case keysym even with Shift, and a plus sign right after a separator is the
    // key itself.
    const Case cases[] = {
        {"CmdOrCtrl+Shift+R", kControl | kShift, 'r'},
        {"commandorcontrol+shift+r", kControl | kShift, 'r'},
        {" Ctrl + Alt + Space ", kControl | kAlt, 0x20},
        {"Super+F12", kSuper, 0xffc9},
        {"Alt+F1", kAlt, 0xffbe},
        {"F24", 0, 0xffd5},
        {"Shift+KeyA", kShift, 'a'},
        {"Control+Digit7", kControl, '7'},
        {"Ctrl+,", kControl, ','},
        {"Ctrl+Period", kControl, '.'},
        {"Ctrl+`", kControl, '`'},
        {"CmdOrCtrl++", kControl, '+'},
        {"Ctrl+Plus", kControl, '+'},
        {"Shift+ArrowUp", kShift, 0xff52},
        {"Meta+Escape", kSuper, 0xff1b},
        {"Option+Num5", kAlt, 0xffb5},
        {"MediaPlayPause", 0, 0x1008ff14},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        // Stops the test before the value of a failed parse is read below.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->keysym, c.keysym) << c.text;
    }
}

TEST(Accelerator, RefusesMalformedTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Ctrl and Control are one modifier, so naming both counts as a repeat. Errors quote the part
    // as it was typed. `Ctrl++R` fails where `CmdOrCtrl++` parses, because here something follows
    // the second plus.
    const Case cases[] = {
        {"", "empty shortcut"},
        {"   ", "empty shortcut"},
        {"Ctrl+Shift", "shortcut \"Ctrl+Shift\" has no key"},
        {"Ctrl+R+T", "more than one key: `T`"},
        {"R+Ctrl", "modifier `Ctrl` after the key"},
        {"Ctrl+Control+R", "modifier `Control` given twice"},
        {"Ctrl+Hyper+R", "unknown key `Hyper`"},
        {"Ctrl++R", "empty part in shortcut \"Ctrl++R\""},
        {"Ctrl+Shift+", "empty part in shortcut \"Ctrl+Shift+\""},
        {"F25", "unknown key `F25`"},
        {"Ctrl+é", "unknown key `é`"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}
