#pragma once
// The program's self-updater for one run: a check remembers its offer, and an
// install takes the offer of the most recent successful check. One install
// runs at a time. Thread-safe; both calls block (network and disk), so callers
// run them on the task runtime.
#include <atomic>
#include <mutex>
#include <optional>

#include "error.hpp"
#include "json.hpp"
#include "updater/config.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"

namespace quorvane::updater {

class Updater {
public:
    explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

    const UpdaterConfig& config() const { return config_; }

    // nullopt: no newer version.
    TextResult<std::optional<UpdateOffer>> check();
    TextResult<void> download_and_install(const ProgressSink& progress);

private:
    UpdaterConfig config_;
    std::mutex mutex_;
    // Set by each successful check: its offer, or none.
    std::optional<std::optional<UpdateOffer>> last_check_;
    std::atomic<bool> installing_{false};
};

// The check's answer to a page: null, or {version, currentVersion, notes, date}.
Json offer_json(const std::optional<UpdateOffer>& offer, std::string_view current_version);

}  // namespace quorvane::updater
