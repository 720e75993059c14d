#pragma once
// Shared by the download tests: a loopback HTTPS server the client trusts,
// a headless application to receive the progress events, file helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_text.hpp"
#include "support/headless_app_handle.hpp"
#include "models/downloader.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::test {

// The progress events an application received, in order.
inline std::vector<Json> progress_events(const test::HeadlessAppHandle& app) {
    std::vector<Json> out;
    for (const auto& e : app.events_named(models::kDownloadProgressEvent)) out.push_back(e.payload);
    return out;
}

// Fast limits so a stall fails within a couple of seconds.
inline models::DownloadLimits quick_limits() {
    return {.connect_timeout = std::chrono::seconds(5), .low_speed_bytes = 1024, .low_speed_time = std::chrono::seconds(1)};
}

}  // namespace quorvane::test
