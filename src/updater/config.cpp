/*
 * Fills in the updater's settings, either the build's own or a test override laid over an existing
 * configuration.
 */
#include "updater/config.hpp"

#include <format>

#include "platform/http_client.hpp"

namespace quorvane::updater {

UpdaterConfig release_config(std::string current_version, std::filesystem::path executable) {
    UpdaterConfig config;
    config.manifest_url = std::format("https://{}{}", QV_UPDATE_HOST, kManifestPath);
    config.public_key = QV_UPDATE_PUBLIC_KEY;
    config.current_version = std::move(current_version);
    config.executable = std::move(executable);
    return config;
}

std::optional<std::string> use_test_endpoint(UpdaterConfig& config, const std::string& manifest_url,
                                             const std::string& public_key) {
    // The address must pass both tests: an http loopback address is refused, and so is an https
    // address elsewhere. Both refusals come before the first assignment, so the override is
    // applied as a whole or not at all.
    if (!manifest_url.starts_with("https://") || !platform::is_loopback_url(manifest_url))
        return std::format("test update manifest {} refused: only an https loopback address is allowed", manifest_url);
    if (public_key.empty()) return "test update manifest refused: it needs its own public key";
    config.manifest_url = manifest_url;
    config.public_key = public_key;
    config.loopback_only = true;
    return std::nullopt;
}

}  // namespace quorvane::updater
