#pragma once
// The program's one download: a file fetched over HTTPS into a folder, with
// progress events to every window, checked by its declared size and, when
// the caller has one, its SHA-256 digest before it takes its final name.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "platform/http_download.hpp"
#include "error.hpp"
#include "json.hpp"

namespace quorvane::models {

inline constexpr std::string_view kDownloadProgressEvent = "model-download-progress";
inline constexpr std::string_view kDownloaderLogTarget = "quorvane_lib::models::downloader";
inline constexpr std::string_view kDownloadUserAgent = "Quorvane/0.3";
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// The payload of "model-download-progress".
struct DownloadProgress {
    std::string model_id;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    double progress = 0.0;  // a non-finite value is written as null

    Json to_json() const;
};

using DownloadLimits = platform::DownloadLimits;

// Fetches `url` into dest_dir/file_name through dest_dir/file_name.part and
// returns the final path. The partial file is checked (declared length,
// digest when `expected_sha256` is given, compared exactly) before it
// replaces any older file of that name; a failed check removes it. A second
// download into the same file while one runs is refused. Errors: the Io kind
// for the file system, else General with the failure's text.
Result<std::filesystem::path> download_file(core::AppHandle& app, const std::string& url,
                                            const std::filesystem::path& dest_dir, const std::string& file_name,
                                            const std::string& model_id,
                                            const std::optional<std::string>& expected_sha256,
                                            const DownloadLimits& limits = {});

}  // namespace quorvane::models
