#include "updater/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <format>
#include <system_error>

#include "logging/log.hpp"
#include "platform/archive_extract.hpp"
#include "platform/file_io.hpp"
#include "platform/http_client.hpp"
#include "platform/secure_random.hpp"
#include "updater/minisign.hpp"

namespace quorvane::updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "quorvane_lib::updater";
// Progress reports are gathered so a fast download does not flood the page.
constexpr std::chrono::milliseconds kReportInterval{100};

// The staging folder beside the program; removed with all it holds when the
// install ends, however it ends.
class StagingFolder {
public:
    static TextResult<StagingFolder> create(const fs::path& program) {
        const fs::path dir = program.parent_path() /
                             std::format(".{}.update-{}", program.filename().string(), platform::secure_random_hex(8));
        std::error_code ec;
        if (!fs::create_directory(dir, ec) || ec)
            return fail_text(std::format("Cannot write beside the program in {}: {}", program.parent_path().string(),
                                         ec ? ec.message() : "the folder exists"));
        fs::permissions(dir, fs::perms::owner_all, ec);
        return StagingFolder(dir);
    }
    StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (ec) logging::warn(kTarget, "Failed to remove {}: {}", path_.string(), ec.message());
    }
    const fs::path& path() const { return path_; }

private:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

TextResult<void> sync_path(const fs::path& path, int flags) {
    auto fd = platform::open_file(path, flags);
    if (!fd) return fail_text(fd.error().text());
    if (::fsync(fd->get()) != 0) return fail_text(platform::system_error_text(errno));
    return {};
}

TextResult<void> download_package(const UpdaterConfig& config, const std::string& url, const fs::path& dest,
                                  const ProgressSink& progress) {
    auto file = platform::open_file(dest, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file) return fail_text(std::format("Cannot write the update package: {}", file.error().text()));

    platform::HttpRequest request;
    request.url = url;
    request.connect_timeout = config.connect_timeout;
    request.low_speed_bytes = config.low_speed_bytes;
    request.low_speed_time = config.low_speed_time;
    request.https_only = true;

    std::optional<std::string> failure;  // what stopped the transfer on this side
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0, unreported = 0;
    auto last_report = Clock::now();
    auto report = [&] {
        if (unreported == 0) return;
        progress({DownloadEvent::Kind::Progress, std::nullopt, unreported});
        unreported = 0;
        last_report = Clock::now();
    };

    auto on_head = [&](const platform::HttpHead& head) {
        if (head.status < 200 || head.status > 299) {
            failure = std::format("Update download failed with status: {}", platform::status_line_text(head.status));
            return false;
        }
        total = head.content_length();
        if (total && *total > config.max_package_bytes) {
            failure = std::format("Update package is larger than the limit of {} bytes", config.max_package_bytes);
            return false;
        }
        progress({DownloadEvent::Kind::Started, total, 0});
        return true;
    };
    auto on_chunk = [&](const platform::HttpHead&, std::string_view chunk) {
        received += chunk.size();
        if (received > config.max_package_bytes) {
            failure = std::format("Update package is larger than the limit of {} bytes", config.max_package_bytes);
            return false;
        }
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
        if (auto written = platform::write_all(file->get(), bytes); !written) {
            failure = std::format("Cannot write the update package: {}", written.error());
            return false;
        }
        unreported += chunk.size();
        if (Clock::now() - last_report >= kReportInterval) report();
        return true;
    };

    platform::HttpClient client;
    auto head = client.stream(request, on_chunk, on_head);
    if (failure) return fail_text(std::move(*failure));
    if (!head) return fail_text(std::format("Update download failed: {}", head.error().message));
    if (total && received != *total)
        return fail_text(std::format("Update download is incomplete: expected {} bytes, got {}", *total, received));
    report();
    progress({DownloadEvent::Kind::Finished, std::nullopt, 0});
    return {};
}

// The package's program, moved over the installed one with the installed
// file's permissions.
TextResult<void> replace_program(const fs::path& unpacked, const fs::path& program) {
    const fs::path fresh = unpacked / kPackageProgram;
    std::error_code ec;
    const auto status = fs::symlink_status(fresh, ec);
    if (ec || !fs::is_regular_file(status))
        return fail_text(std::format("The update package holds no program file named {}", kPackageProgram));
    if (fs::file_size(fresh, ec) == 0 || ec) return fail_text("The update package's program file is empty");
    const auto mode = fs::status(program, ec).permissions();
    if (ec) return fail_text(std::format("Cannot read the installed program: {}", ec.message()));
    fs::permissions(fresh, mode & fs::perms::all, ec);
    if (ec) return fail_text(std::format("Cannot prepare the new program: {}", ec.message()));
    // The new file's data is on disk before its name replaces the old one.
    if (auto synced = sync_path(fresh, O_RDONLY); !synced)
        return fail_text(std::format("Cannot prepare the new program: {}", synced.error()));
    fs::rename(fresh, program, ec);
    if (ec) return fail_text(std::format("Cannot replace the installed program: {}", ec.message()));
    if (auto synced = sync_path(program.parent_path(), O_RDONLY | O_DIRECTORY); !synced)
        logging::warn(kTarget, "Failed to sync {}: {}", program.parent_path().string(), synced.error());
    return {};
}

}  // namespace

Json DownloadEvent::to_json() const {
    switch (kind) {
        case Kind::Started: return Json{{"event", "Started"}, {"contentLength", json_opt(content_length)}};
        case Kind::Progress: return Json{{"event", "Progress"}, {"chunkLength", chunk_length}};
        case Kind::Finished: break;
    }
    return Json{{"event", "Finished"}};
}

TextResult<void> download_and_install(const UpdaterConfig& config, const UpdateOffer& offer,
                                      const ProgressSink& progress) {
    auto key = MinisignKey::from_encoded_file(config.public_key);
    if (!key) return fail_text(std::move(key.error()));
    if (config.loopback_only && !platform::is_loopback_url(offer.url))
        return fail_text(std::format("Update package address {} refused: the test manifest may only name loopback",
                                     offer.url));
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(config.executable, ec)))
        return fail_text(std::format("The installed program was not found at {}", config.executable.string()));

    auto staging = StagingFolder::create(config.executable);
    if (!staging) return fail_text(std::move(staging.error()));
    const fs::path package = staging->path() / "package.tar.gz";
    if (auto downloaded = download_package(config, offer.url, package, progress); !downloaded) return downloaded;

    if (auto verified = verify_file(*key, offer.signature, package); !verified) return verified;
    logging::info(kTarget, "Signature of update {} verified (key {})", offer.version, key_id_text(key->key_id));

    const fs::path unpacked = staging->path() / "unpacked";
    if (!fs::create_directory(unpacked, ec))
        return fail_text(std::format("Cannot unpack the update package: {}", ec.message()));
    if (auto extracted = platform::extract_archive(package, unpacked); !extracted)
        return fail_text(std::format("Cannot unpack the update package: {}", extracted.error()));
    if (auto replaced = replace_program(unpacked, config.executable); !replaced) return replaced;
    logging::info(kTarget, "Installed update {} at {}", offer.version, config.executable.string());
    return {};
}

}  // namespace quorvane::updater
