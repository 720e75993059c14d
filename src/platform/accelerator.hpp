#pragma once
// Keyboard shortcut texts such as "CmdOrCtrl+Shift+R": modifier names and one
// key joined by "+", case-insensitive, blanks around the parts ignored. The key
// is named by an X11 keysym, so the X11 grab layer can look up its key code.
#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

namespace quorvane::platform {

enum Modifier : unsigned {
    kShift = 1u << 0,
    kControl = 1u << 1,
    kAlt = 1u << 2,
    kSuper = 1u << 3,
};

struct Accelerator {
    unsigned modifiers = 0;  // Modifier bits
    std::uint32_t keysym = 0;

    bool operator==(const Accelerator&) const = default;
};

// Modifiers: Shift; Ctrl, Control, and CmdOrCtrl / CommandOrControl (with
// their mixed spellings), which mean Control here; Alt, Option; Super, Cmd,
// Command, Meta. Keys: letters, digits, F1 to F24, punctuation by character or
// name (Minus, Equal, Comma, Period, Slash, Backslash, Semicolon, Quote,
// Backquote, BracketLeft, BracketRight, Plus), the W3C key codes (KeyR,
// Digit1), Space, Enter, Tab, Escape, Backspace, Delete, Insert, Home, End,
// PageUp, PageDown, the arrows, PrintScreen, ScrollLock, Pause, the numpad
// (Num0 to Num9, NumAdd, …) and the media keys. The error text says what is wrong.
TextResult<Accelerator> parse_accelerator(std::string_view text);

}  // namespace quorvane::platform
