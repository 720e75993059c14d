/*
 * Turns a shortcut text into modifier bits and one X11 keysym. parse_accelerator trims the text,
 * takes a final plus key off, splits the rest at "+" and lowercases each part before looking it
 * up, first as a modifier and then as a key. Both lookups compare exactly, so they depend on that
 * lowercasing. Modifiers have to come before the key, and the first part that breaks a rule ends
 * the parse with an error. "Ctrl+Shift+R" gives kControl | kShift = 3 and keysym 0x72.
 */
#include "accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <format>
#include <optional>
#include <utility>
#include <vector>

#include "ascii_text.hpp"

namespace quorvane::platform {

namespace {


// Expects a lowercase name. Several spellings share one bit, so parse_accelerator refuses
// "ctrl+control" as the same modifier given twice.
std::optional<unsigned> modifier_of(const std::string& name) {
    static constexpr std::array<std::pair<std::string_view, unsigned>, 14> kModifiers{{
        {"shift", kShift},
        {"ctrl", kControl},
        {"control", kControl},
        {"cmdorctrl", kControl},
        {"cmdorcontrol", kControl},
        {"commandorctrl", kControl},
        {"commandorcontrol", kControl},
        {"alt", kAlt},
        {"option", kAlt},
        {"super", kSuper},
        {"cmd", kSuper},
        {"command", kSuper},
        {"meta", kSuper},
        {"win", kSuper},
    }};
    for (const auto& [n, m] : kModifiers)
        if (n == name) return m;
    return std::nullopt;
}

// X11 keysym values (X11/keysymdef.h, XF86keysym.h).
std::optional<std::uint32_t> keysym_of(const std::string& name) {
    // Printable ASCII characters have keysyms equal to their codes, so "r" gives 0x72. "+" is not
    // in the punctuation list because it separates parts; parse_accelerator handles it.
    if (name.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(name[0]);
        if (std::isalnum(c)) return static_cast<std::uint32_t>(std::tolower(c));
        static constexpr std::string_view kPunctuation = "`-=[]\\;',./";
        if (kPunctuation.find(static_cast<char>(c)) != std::string_view::npos) return c;
        return std::nullopt;
    }
    // W3C key codes: KeyA … KeyZ, Digit0 … Digit9.
    if (name.size() == 4 && name.starts_with("key") && std::isalpha(static_cast<unsigned char>(name[3])))
        return static_cast<std::uint32_t>(name[3]);
    if (name.size() == 6 && name.starts_with("digit") && std::isdigit(static_cast<unsigned char>(name[5])))
        return static_cast<std::uint32_t>(name[5]);
    // At most two digits reach std::stoi, so it cannot overflow. The F keysyms are consecutive:
    // "f5" gives 0xffbe + 4 = 0xffc2, while "f0" and "f25" are refused. A plain "f" was already
    // taken as a letter above.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        const int n = std::stoi(name.substr(1));
        if (n >= 1 && n <= 24) return 0xffbeu + static_cast<std::uint32_t>(n - 1);
        return std::nullopt;
    }
    // "num7" gives 0xffb0 + 7 = 0xffb7; longer names such as "numadd" fail the length test and go
    // on to the table.
    if (name.size() == 4 && name.starts_with("num") && std::isdigit(static_cast<unsigned char>(name[3])))
        return 0xffb0u + static_cast<std::uint32_t>(name[3] - '0');
    // Names must be lowercase here. The array size has to match the entry count: too small does
    // not compile, too large adds entries with an empty name.
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 51> kNamed{{
        {"space", 0x20},          {"plus", 0x2b},           {"minus", 0x2d},          {"equal", 0x3d},
        {"comma", 0x2c},          {"period", 0x2e},         {"slash", 0x2f},          {"backslash", 0x5c},
        {"semicolon", 0x3b},      {"quote", 0x27},          {"backquote", 0x60},      {"bracketleft", 0x5b},
        {"bracketright", 0x5d},   {"enter", 0xff0d},        {"return", 0xff0d},       {"tab", 0xff09},
        {"escape", 0xff1b},       {"esc", 0xff1b},          {"backspace", 0xff08},    {"delete", 0xffff},
        {"del", 0xffff},          {"insert", 0xff63},       {"home", 0xff50},         {"end", 0xff57},
        {"pageup", 0xff55},       {"pagedown", 0xff56},     {"up", 0xff52},           {"down", 0xff54},
        {"left", 0xff51},         {"right", 0xff53},        {"arrowup", 0xff52},      {"arrowdown", 0xff54},
        {"arrowleft", 0xff51},    {"arrowright", 0xff53},   {"printscreen", 0xff61},  {"scrolllock", 0xff14},
        {"pause", 0xff13},        {"numadd", 0xffab},       {"numsubtract", 0xffad},  {"nummultiply", 0xffaa},
        {"numdivide", 0xffaf},    {"numdecimal", 0xffae},   {"numenter", 0xff8d},     {"audiovolumeup", 0x1008ff13},
        {"audiovolumedown", 0x1008ff11}, {"audiovolumemute", 0x1008ff12}, {"mediaplaypause", 0x1008ff14},
        {"mediastop", 0x1008ff15}, {"mediatracknext", 0x1008ff17}, {"mediatrackprevious", 0x1008ff16},
        {"numequal", 0xffbd},
    }};
    for (const auto& [n, k] : kNamed)
        if (n == name) return k;
    return std::nullopt;
}

}  // namespace

TextResult<Accelerator> parse_accelerator(std::string_view text) {
    const std::string_view whole = trim_blanks(text);
    if (whole.empty()) return fail_text("empty shortcut");

    // Split on "+"; a trailing "++" names the plus key itself.
    std::vector<std::string_view> parts;
    std::string_view rest = whole;
    bool plus_key = false;
    // "Ctrl++" leaves "Ctrl" and sets plus_key; split as it stands, it would give two empty parts
    // after "Ctrl".
    if (rest.size() >= 2 && rest.ends_with("++")) {
        plus_key = true;
        rest.remove_suffix(2);
    } else if (rest == "+") {
        plus_key = true;
        rest = {};
    }
    while (!rest.empty()) {
        const auto at = rest.find('+');
        parts.push_back(trim_blanks(rest.substr(0, at)));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 1);
        // After "Ctrl+" the loop would stop without noticing the missing part; the empty one added
        // here makes the check below refuse the text.
        if (rest.empty()) parts.emplace_back();
    }

    Accelerator result;
    std::optional<std::uint32_t> key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) return fail_text(std::format("empty part in shortcut \"{}\"", whole));
        const std::string name = ascii_lower(parts[i]);
        if (auto m = modifier_of(name)) {
            if (key) return fail_text(std::format("modifier `{}` after the key", parts[i]));
            if (result.modifiers & *m) return fail_text(std::format("modifier `{}` given twice", parts[i]));
            result.modifiers |= *m;
            continue;
        }
        if (key) return fail_text(std::format("more than one key: `{}`", parts[i]));
        key = keysym_of(name);
        if (!key) return fail_text(std::format("unknown key `{}`", parts[i]));
    }
    // The plus key stood last in the text, so it is settled after the other parts: "Ctrl++" gets
    // 0x2b, while "A++" already has a key and is refused.
    if (plus_key) {
        if (key) return fail_text("more than one key: `+`");
        key = 0x2b;
    }
    // Modifiers alone, such as "Ctrl+Shift", end here.
    if (!key) return fail_text(std::format("shortcut \"{}\" has no key", whole));
    result.keysym = *key;
    return result;
}

}  // namespace quorvane::platform
