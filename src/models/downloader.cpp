#include "models/downloader.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <format>
#include <memory>
#include <system_error>

#include "platform/file_names.hpp"
#include "logging/log.hpp"
#include "models/in_flight.hpp"
#include "platform/http_client.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane::models {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

AppError io_from_errno() { return AppError::io(std::error_code(errno, std::generic_category())); }

// Writes all of `data`, repeating short writes.
Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const auto n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_from_errno());
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        ready_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    }
    bool ready() const { return ready_; }
    void update(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest, &length);
        std::string out;
        for (unsigned int i = 0; i < length; ++i) out += std::format("{:02x}", digest[i]);
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
    bool ready_ = false;
};

void send_progress(core::AppHandle& app, const DownloadProgress& progress) {
    try {
        app.emit(kDownloadProgressEvent, progress.to_json());
    } catch (...) {
        // A window that cannot be told never stops the download.
    }
}

}  // namespace

Json DownloadProgress::to_json() const {
    return Json{{"model_id", model_id},
                {"downloaded_bytes", downloaded_bytes},
                {"total_bytes", json_opt(total_bytes)},
                {"progress", json_f64(progress)}};
}

Result<fs::path> download_file(core::AppHandle& app, const std::string& url, const fs::path& dest_dir,
                               const std::string& file_name, const std::string& model_id,
                               const std::optional<std::string>& expected_sha256, const DownloadLimits& limits) {
    if (!platform::is_plain_file_name(file_name))
        return fail(AppError::general(std::format("Invalid download file name: {}", file_name)));
    std::error_code ec;
    fs::create_directories(dest_dir, ec);
    if (ec) return fail(AppError::io(ec));

    const fs::path final_path = dest_dir / file_name;
    const fs::path partial_path = dest_dir / std::format("{}.part", file_name);
    auto claim = InFlightClaim::acquire("download:" + fs::absolute(final_path, ec).lexically_normal().string());
    if (!claim) return fail(AppError::general(std::format("A download of {} is already in progress", file_name)));

    platform::HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", std::string(kDownloadUserAgent)}};
    request.connect_timeout = limits.connect_timeout;
    request.low_speed_bytes = limits.low_speed_bytes;
    request.low_speed_time = limits.low_speed_time;
    request.https_only = true;

    std::optional<AppError> failure;  // what stopped the transfer on this side
    std::optional<std::uint64_t> total;
    platform::UniqueFd file;
    Sha256 digest;
    if (!digest.ready()) return fail(AppError::general("Failed to create HTTP client: SHA-256 is not available"));
    std::uint64_t written = 0;
    auto last_event = Clock::now() - kProgressInterval;

    auto on_head = [&](const platform::HttpHead& head) {
        if (head.status < 200 || head.status > 299) {
            failure = AppError::general(
                std::format("Download failed with status: {}", platform::status_line_text(head.status)));
            return false;
        }
        total = head.content_length();
        file.reset(::open(partial_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!file) {
            failure = io_from_errno();
            return false;
        }
        return true;
    };
    auto on_chunk = [&](const platform::HttpHead&, std::string_view chunk) {
        if (auto w = write_all(file.get(), chunk); !w) {
            failure = std::move(w.error());
            return false;
        }
        digest.update(chunk);
        written += chunk.size();
        const auto now = Clock::now();
        if (now >= last_event && now - last_event >= kProgressInterval) {
            last_event = now;
            const double progress = total ? static_cast<double>(written) / static_cast<double>(*total) : 0.0;
            send_progress(app, {model_id, written, total, progress});
        }
        return true;
    };

    platform::HttpClient client;
    auto head = client.stream(request, on_chunk, on_head);
    if (failure) return fail(std::move(*failure));
    if (!head) {
        const bool body = head.error().stage == platform::HttpError::Stage::Body;
        return fail(AppError::general(body ? std::format("Download stream error: {}", head.error().message)
                                           : std::format("Download request failed: {}", head.error().message)));
    }

    if (!file && !on_head(*head)) return fail(std::move(*failure));

    const double final_progress = total ? static_cast<double>(written) / static_cast<double>(*total) : 1.0;
    send_progress(app, {model_id, written, total, final_progress});

    // The data reaches the disk before the file takes its final name, so a
    // crash never leaves a short file under that name.
    if (::fdatasync(file.get()) != 0) return fail(io_from_errno());
    if (::close(file.release()) != 0) return fail(io_from_errno());

    // The checks run on the partial file: a failed one never costs an older,
    // good file of the final name.
    if (total) {
        const auto on_disk = fs::file_size(partial_path, ec);
        if (ec) return fail(AppError::io(ec));
        if (on_disk != *total) {
            fs::remove(partial_path, ec);
            return fail(AppError::general(
                std::format("File size mismatch: expected {} bytes, got {} bytes", *total, on_disk)));
        }
    }
    if (expected_sha256) {
        const auto computed = digest.hex();
        if (computed != *expected_sha256) {
            fs::remove(partial_path, ec);
            return fail(AppError::general(std::format(
                "SHA-256 mismatch: expected {}, got {}. The download may be corrupted.", *expected_sha256, computed)));
        }
        logging::info(kDownloaderLogTarget, "SHA-256 verified for {}", file_name);
    }

    fs::rename(partial_path, final_path, ec);
    if (ec) return fail(AppError::io(ec));
    return final_path;
}

}  // namespace quorvane::models
