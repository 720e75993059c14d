#pragma once
// Release versions as semantic versions: MAJOR.MINOR.PATCH, an optional
// pre-release after "-" and optional build data after "+". Build data never
// orders two versions; a pre-release orders before its release.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // the dot-separated identifiers

    // nullopt for text that is not a semantic version (no leading "v", no
    // leading zeros in numbers, no empty identifiers).
    static std::optional<Version> parse(std::string_view text);
};

// Precedence as semantic versioning defines it.
std::strong_ordering operator<=>(const Version& a, const Version& b);
inline bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

}  // namespace quorvane::updater
