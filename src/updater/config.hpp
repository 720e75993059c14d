#pragma once
// What the updater trusts and where it looks, fixed when the program is built:
// the update host (the manifest lies at https://<host>/updates/latest.json)
// and the release key, a minisign public key carried as the base64 text of its
// two-line key file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_download.hpp"

namespace quorvane::updater {

inline constexpr std::string_view kManifestPath = "/updates/latest.json";
// The program file inside an update package (a gzip tarball).
inline constexpr std::string_view kPackageProgram = "quorvane";

struct UpdaterConfig {
    std::string manifest_url;
    std::string public_key;  // base64 of the key file's text
    std::string current_version;
    std::filesystem::path executable;  // the installed program file that an update replaces
    std::uint64_t max_manifest_bytes = 1 << 20;
    std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
    // The manifest's connection too; a package transfer slower than the speed
    // for that long is given up.
    platform::DownloadLimits download_limits;
    std::chrono::seconds manifest_timeout{60};
    // Set by the test endpoint: the package must come from loopback too.
    bool loopback_only = false;
};

// The build's own settings.
UpdaterConfig release_config(std::string current_version, std::filesystem::path executable);

// Tests point the updater at a loopback manifest signed with a throwaway key.
// Only a loopback manifest address is taken (and then every package address
// must be loopback as well), so the override never changes whom the program
// trusts on the network. The error says why the override was refused; the
// configuration is then left as it was.
std::optional<std::string> use_test_endpoint(UpdaterConfig& config, const std::string& manifest_url,
                                             const std::string& public_key);

}  // namespace quorvane::updater
