#include "platform/http_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Large bodies are read in larger pieces than libcurl's default: a quarter of
// the writes, callbacks and progress checks per byte.
constexpr std::size_t kReceiveBuffer = 256 * 1024;
// Every this many bytes the kernel is asked to start writing the data out, so
// that the sync at the end waits for the last stretch only, not the whole file.
constexpr std::uint64_t kWritebackStep = 16 * 1024 * 1024;

DownloadFailure failure_of(DownloadFailure::Kind kind, std::string message = {}) {
    DownloadFailure failure;
    failure.kind = kind;
    failure.message = std::move(message);
    return failure;
}

DownloadFailure file_failure(std::string message) { return failure_of(DownloadFailure::Kind::File, std::move(message)); }

}  // namespace

std::expected<DownloadedFile, DownloadFailure> download_to_file(const FileDownload& spec,
                                                                const DownloadObserver& observer) {
    HttpRequest request;
    request.url = spec.url;
    request.headers = spec.headers;
    request.connect_timeout = spec.limits.connect_timeout;
    request.low_speed_bytes = spec.limits.low_speed_bytes;
    request.low_speed_time = spec.limits.low_speed_time;
    request.https_only = true;
    request.receive_buffer = kReceiveBuffer;

    std::optional<DownloadFailure> failure;  // what stopped the transfer on this side
    std::optional<std::uint64_t> total;
    UniqueFd file;
    std::uint64_t written = 0;
    std::uint64_t writeback_from = 0;
    auto last_report = Clock::now() - spec.report_interval;
    const auto too_large = [&](std::uint64_t bytes) { return spec.max_bytes != 0 && bytes > spec.max_bytes; };

    auto on_head = [&](const HttpHead& head) {
        if (head.status < 200 || head.status > 299) {
            failure = failure_of(DownloadFailure::Kind::Status);
            failure->status = head.status;
            return false;
        }
        total = head.content_length();
        if (total && too_large(*total)) {
            failure = failure_of(DownloadFailure::Kind::TooLarge);
            return false;
        }
        auto opened = open_file(spec.file, O_WRONLY | O_CREAT | O_TRUNC, spec.file_mode);
        if (!opened) {
            failure = file_failure(opened.error().message());
            return false;
        }
        file = std::move(*opened);
        if (observer.started) observer.started(total);
        return true;
    };
    auto on_piece = [&](const HttpHead&, std::string_view piece) {
        if (too_large(written + piece.size())) {
            failure = failure_of(DownloadFailure::Kind::TooLarge);
            return false;
        }
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
        if (auto done = write_all(file.get(), bytes); !done) {
            failure = file_failure(std::move(done.error()));
            return false;
        }
        written += piece.size();
        if (written - writeback_from >= kWritebackStep) {
            // Only starts the writing; a failure shows in the sync at the end.
            ::sync_file_range(file.get(), static_cast<off_t>(writeback_from),
                              static_cast<off_t>(written - writeback_from), SYNC_FILE_RANGE_WRITE);
            writeback_from = written;
        }
        if (observer.received) observer.received(piece);
        const auto now = Clock::now();
        if (now - last_report >= spec.report_interval) {
            last_report = now;
            if (observer.progress) observer.progress(written, total, false);
        }
        return true;
    };

    HttpClient client;
    auto head = client.stream(request, on_piece, on_head);
    if (failure) return std::unexpected(std::move(*failure));
    if (!head) {
        auto transfer = failure_of(DownloadFailure::Kind::Transfer, head.error().message);
        transfer.stage = head.error().stage;
        return std::unexpected(std::move(transfer));
    }
    // The client hands every head over before its body, an empty one included;
    // this only makes sure of it.
    if (!file && !on_head(*head)) return std::unexpected(std::move(*failure));

    if (observer.progress) observer.progress(written, total, true);
    // The data reaches the disk before the caller gives the file its final
    // place, so a crash never leaves a short file there.
    if (::fdatasync(file.get()) != 0) return std::unexpected(file_failure(system_error_text(errno)));
    if (::close(file.release()) != 0) return std::unexpected(file_failure(system_error_text(errno)));
    if (total && written != *total) {
        auto incomplete = failure_of(DownloadFailure::Kind::Incomplete);
        incomplete.expected = *total;
        incomplete.written = written;
        return std::unexpected(std::move(incomplete));
    }
    return DownloadedFile{total, written};
}

}  // namespace quorvane::platform
