#pragma once
// The update manifest: {version, notes, pub_date, platforms: {"linux-x86_64":
// {url, signature}}}, where `signature` is the base64 text of the package's
// .minisig file. Everything is checked here, so later steps get sound values.
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

namespace quorvane::updater {

// This build's entry in the manifest's platform table.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct UpdateOffer {
    std::string version;  // as the manifest writes it
    Version parsed_version;
    std::optional<std::string> notes;  // none when absent, null or empty
    std::optional<std::string> date;
    std::string url;  // https, or loopback when tests point the updater there
    MinisignSignature signature;
};

TextResult<UpdateOffer> parse_manifest(std::string_view text);

}  // namespace quorvane::updater
