/*
 * Downloads one file into a folder under a temporary name, and gives it its final name only after
 * its checks pass. download_file claims the destination, lets the platform layer fetch the body,
 * and gets each received piece and progress report back through an observer. Pieces feed the
 * SHA-256 digest when one is expected, and reports become events for the windows. A size or digest
 * mismatch deletes the partial file, and success ends in a rename.
 */
#include "models/downloader.hpp"

#include <openssl/evp.h>

#include <format>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/file_names.hpp"
#include "logging/log.hpp"
#include "models/in_flight.hpp"
#include "platform/http_download.hpp"

namespace quorvane::models {
namespace {

namespace fs = std::filesystem;

// Check ready() before the first update, because the context may be missing or not set up. hex()
// finalises the context, so it is called once, after the last piece.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        ready_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    }
    bool ready() const { return ready_; }
    void update(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
    // Two lowercase digits a byte: the 32 bytes of SHA-256 give 64 characters. Callers compare the
    // text exactly, so an expected digest in capitals would not match.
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
    // The name is checked before it is joined to dest_dir, so that it cannot lead to a path
    // elsewhere.
    if (!platform::is_plain_file_name(file_name))
        return fail(AppError::general(std::format("Invalid download file name: {}", file_name)));
    std::error_code ec;
    fs::create_directories(dest_dir, ec);
    if (ec) return fail(AppError::io(ec));

    const fs::path final_path = dest_dir / file_name;
    const fs::path partial_path = dest_dir / std::format("{}.part", file_name);
    // The path is made absolute and normalised so that "models/./a" and "models/a" give the same
    // key; symbolic links are not resolved. The claim is a local, so it covers the transfer, the
    // checks and the rename, and each return releases it.
    auto claim = InFlightClaim::acquire("download:" + fs::absolute(final_path, ec).lexically_normal().string());
    if (!claim) return fail(AppError::general(std::format("A download of {} is already in progress", file_name)));

    // Hashed only when there is a digest to compare: a large model costs seconds of hashing.
    std::optional<Sha256> digest;
    if (expected_sha256) {
        digest.emplace();
        if (!digest->ready()) return fail(AppError::general("Failed to create HTTP client: SHA-256 is not available"));
    }

    platform::FileDownload spec;
    spec.url = url;
    spec.headers = {{"User-Agent", std::string(kDownloadUserAgent)}};
    spec.limits = limits;
    spec.file = partial_path;
    spec.report_interval = kProgressInterval;
    platform::DownloadObserver observer;
    // Hashing the pieces as they arrive avoids reading the finished file again. Both callbacks
    // refer to locals and parameters of this call, so they must not be kept after it returns.
    if (digest) observer.received = [&](std::string_view piece) { digest->update(piece); };
    // An unknown total reads 0 while the body comes and 1 once it has ended.
    observer.progress = [&](std::uint64_t written, std::optional<std::uint64_t> total, bool at_end) {
        // 50 of 200 bytes gives 0.25. A declared total of 0 gives 0/0, which is not a number and
        // reaches the windows as null.
        const double progress = total ? static_cast<double>(written) / static_cast<double>(*total) : at_end ? 1.0 : 0.0;
        send_progress(app, {model_id, written, total, progress});
    };

    auto downloaded = platform::download_to_file(spec, observer);
    if (!downloaded) {
        using Kind = platform::DownloadFailure::Kind;
        const auto& failure = downloaded.error();
        // File errors keep the Io kind and the others become General. For a transfer error the
        // stage tells a body that broke off from a request that failed earlier.
        switch (failure.kind) {
            case Kind::Status:
                return fail(AppError::general(
                    std::format("Download failed with status: {}", platform::status_line_text(failure.status))));
            case Kind::File: return fail(AppError::io(failure.message));
            case Kind::Transfer:
                return fail(AppError::general(failure.stage == platform::HttpError::Stage::Body
                                                  ? std::format("Download stream error: {}", failure.message)
                                                  : std::format("Download request failed: {}", failure.message)));
            case Kind::Incomplete:
                // Checked on the partial file: a failed check never costs an
                // older, good file of the final name.
                fs::remove(partial_path, ec);
                return fail(AppError::general(std::format("File size mismatch: expected {} bytes, got {} bytes",
                                                          failure.expected, failure.written)));
            case Kind::TooLarge: break;  // no cap is set
        }
        return fail(AppError::general("Download failed"));
    }

    // Runs before the rename, so a mismatch leaves an older file of the final name untouched.
    if (expected_sha256) {
        const auto computed = digest->hex();
        if (computed != *expected_sha256) {
            fs::remove(partial_path, ec);
            return fail(AppError::general(std::format(
                "SHA-256 mismatch: expected {}, got {}. The download may be corrupted.", *expected_sha256, computed)));
        }
        logging::info(kDownloaderLogTarget, "SHA-256 verified for {}", file_name);
    }

    // Both names are in dest_dir, so the rename needs no copy and replaces an older file in one
    // step.
    fs::rename(partial_path, final_path, ec);
    if (ec) return fail(AppError::io(ec));
    return final_path;
}

}  // namespace quorvane::models
