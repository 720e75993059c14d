#pragma once
// A response body streamed into a file: the one loop behind every download the
// program makes (models, the server program, updates). It checks the status
// and a size cap, writes each piece, reports progress at a bounded rate and
// puts the data on disk; the caller owns the file's place and name, any digest
// and the words of every message.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.hpp"

namespace quorvane::platform {

// When a download gives up on the network: a connection that does not open,
// or a transfer that stalls below the speed for that long.
struct DownloadLimits {
    std::chrono::seconds connect_timeout{30};
    std::uint32_t low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time{30};
};

// A GET over HTTPS only, redirects included.
struct FileDownload {
    std::string url;
    std::vector<HttpHeader> headers;
    DownloadLimits limits;
    // Created (or emptied) only once a 2xx head has arrived.
    std::filesystem::path file;
    unsigned file_mode = 0644;
    // Refused above this many bytes, on the declared length and on the running count. Zero: no cap.
    std::uint64_t max_bytes = 0;
    // Progress is reported for the first piece, then at most once per interval, then once at the end.
    std::chrono::milliseconds report_interval{100};
};

struct DownloadObserver {
    // Once, after a 2xx head: the declared length, when there is one.
    std::function<void(std::optional<std::uint64_t> total)> started;
    // Every piece of the body once it is written.
    std::function<void(std::string_view piece)> received;
    // `at_end` marks the report made when the body has ended.
    std::function<void(std::uint64_t written, std::optional<std::uint64_t> total, bool at_end)> progress;
};

struct DownloadedFile {
    std::optional<std::uint64_t> total;
    std::uint64_t written = 0;
};

struct DownloadFailure {
    enum class Kind {
        Status,      // a final status outside 2xx: `status`
        TooLarge,    // more than max_bytes, declared or counted
        File,        // the file could not be made, written or synced: `message` is the system's
        Transfer,    // the client's failure: `stage` and `message`
        Incomplete,  // the body ended short of (or past) its declared length: `expected`, `written`
    };
    Kind kind;
    std::string message;
    long status = 0;
    HttpError::Stage stage = HttpError::Stage::Send;
    std::uint64_t expected = 0;
    std::uint64_t written = 0;
};

// Fetches the body into `spec.file`. On failure the file is left as it is for
// the caller to remove or keep.
std::expected<DownloadedFile, DownloadFailure> download_to_file(const FileDownload& spec,
                                                                const DownloadObserver& observer = {});

}  // namespace quorvane::platform
