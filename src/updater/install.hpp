#pragma once
// Downloads an offered package, checks its signature, and puts its program in
// place of the installed one. The package is fetched over HTTPS only into a
// folder beside the installed program, verified before anything is unpacked,
// unpacked there and moved over the program with one rename, so the installed
// file is either the old one or the whole new one. Every failure leaves the
// installed program untouched and removes what was written.
#include <cstdint>
#include <functional>
#include <optional>

#include "error.hpp"
#include "json.hpp"
#include "updater/config.hpp"
#include "updater/manifest.hpp"

namespace quorvane::updater {

// Download reports: one Started (with the total length when the server gives
// one), Progress with the length of the bytes received since the last report,
// and one Finished when the whole package has arrived.
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started
    std::uint64_t chunk_length = 0;               // Progress

    // {"event":"Started","contentLength":N|null}, {"event":"Progress","chunkLength":N}, {"event":"Finished"}
    Json to_json() const;
};

using ProgressSink = std::function<void(const DownloadEvent&)>;

TextResult<void> download_and_install(const UpdaterConfig& config, const UpdateOffer& offer,
                                      const ProgressSink& progress);

}  // namespace quorvane::updater
