/*
 * Installs an offered update as a chain of steps, each of which must succeed before the next:
 * parse the key, find the installed program, make a staging folder, download, verify, unpack,
 * replace. download_and_install drives the chain and returns the first error as text. The package
 * and its unpacked files live in the staging folder, whose owner object spans the rest of the
 * call. The progress sink hears about the download alone, not about the later steps.
 */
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
#include "platform/http_download.hpp"
#include "platform/temporary_folder.hpp"
#include "updater/minisign.hpp"

namespace quorvane::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "quorvane_lib::updater";
// Progress reports are gathered so a fast download does not flood the page.
constexpr std::chrono::milliseconds kReportInterval{100};

// Flushes a file or a directory to disk; the flags let the caller add O_DIRECTORY for a directory.
// A read-only descriptor is enough for fsync on Linux.
TextResult<void> sync_path(const fs::path& path, int flags) {
    auto fd = platform::open_file(path, flags);
    if (!fd) return fail_text(fd.error().text());
    if (::fsync(fd->get()) != 0) return fail_text(platform::system_error_text(errno));
    return {};
}

TextResult<void> download_package(const UpdaterConfig& config, const std::string& url, const fs::path& dest,
                                  const ProgressSink& progress) {
    platform::FileDownload spec;
    spec.url = url;
    spec.limits = config.download_limits;
    spec.file = dest;
    spec.file_mode = 0600;
    spec.max_bytes = config.max_package_bytes;
    spec.report_interval = kReportInterval;
    // Each report carries the bytes since the one before.
    std::uint64_t reported = 0;
    platform::DownloadObserver observer;
    observer.started = [&](std::optional<std::uint64_t> total) {
        progress({DownloadEvent::Kind::Started, total, 0});
    };
    observer.progress = [&](std::uint64_t written, std::optional<std::uint64_t>, bool) {
        // The observer gets running totals while the sink wants differences: totals of 1000, 1000
        // and 2500 give reports of 1000 and 1500, the repeated total being dropped.
        if (written == reported) return;
        progress({DownloadEvent::Kind::Progress, std::nullopt, written - reported});
        reported = written;
    };

    auto downloaded = platform::download_to_file(spec, observer);
    if (!downloaded) {
        using Kind = platform::DownloadFailure::Kind;
        const auto& failure = downloaded.error();
        switch (failure.kind) {
            case Kind::Status:
                return fail_text(std::format("Update download failed with status: {}",
                                             platform::status_line_text(failure.status)));
            case Kind::TooLarge:
                return fail_text(
                    std::format("Update package is larger than the limit of {} bytes", config.max_package_bytes));
            case Kind::File: return fail_text(std::format("Cannot write the update package: {}", failure.message));
            case Kind::Transfer: return fail_text(std::format("Update download failed: {}", failure.message));
            case Kind::Incomplete:
                return fail_text(std::format("Update download is incomplete: expected {} bytes, got {}",
                                             failure.expected, failure.written));
        }
        return fail_text("Update download failed");
    }
    // Sent before the signature is checked, so Finished means the bytes have arrived, not that the
    // update is installed.
    progress({DownloadEvent::Kind::Finished, std::nullopt, 0});
    return {};
}

// The package's program, moved over the installed one with the installed
// file's permissions.
TextResult<void> replace_program(const fs::path& unpacked, const fs::path& program) {
    const fs::path fresh = unpacked / kPackageProgram;
    std::error_code ec;
    // symlink_status does not follow links, so a package whose program entry is a symbolic link is
    // refused instead of being moved into place.
    const auto status = fs::symlink_status(fresh, ec);
    if (ec || !fs::is_regular_file(status))
        return fail_text(std::format("The update package holds no program file named {}", kPackageProgram));
    // On error file_size returns the largest value, not 0, so ec has to be tested as well.
    if (fs::file_size(fresh, ec) == 0 || ec) return fail_text("The update package's program file is empty");
    const auto mode = fs::status(program, ec).permissions();
    if (ec) return fail_text(std::format("Cannot read the installed program: {}", ec.message()));
    // perms::all covers the nine rwx bits, so set-user-ID, set-group-ID and sticky bits are not
    // carried over: 04755 on the installed file gives 0755 on the new one.
    fs::permissions(fresh, mode & fs::perms::all, ec);
    if (ec) return fail_text(std::format("Cannot prepare the new program: {}", ec.message()));
    // The new file's data is on disk before its name replaces the old one.
    if (auto synced = sync_path(fresh, O_RDONLY); !synced)
        return fail_text(std::format("Cannot prepare the new program: {}", synced.error()));
    // A process still running the old program keeps the replaced file until it exits; rename only
    // changes what the name points to.
    fs::rename(fresh, program, ec);
    if (ec) return fail_text(std::format("Cannot replace the installed program: {}", ec.message()));
    // Syncing the directory makes the rename itself last through a crash. The new program is
    // already in place by now, so a failure here is only logged.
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
    // Parsed first, so an unusable key ends the install before the download starts.
    auto key = MinisignKey::from_encoded_file(config.public_key);
    if (!key) return fail_text(std::move(key.error()));
    if (config.loopback_only && !platform::is_loopback_url(offer.url))
        return fail_text(std::format("Update package address {} refused: the test manifest may only name loopback",
                                     offer.url));
    std::error_code ec;
    // A symbolic link is refused here, because the final rename would replace the link and not the
    // program it points to. An error needs no test of its own, since the status is then not that
    // of a regular file.
    if (!fs::is_regular_file(fs::symlink_status(config.executable, ec)))
        return fail_text(std::format("The installed program was not found at {}", config.executable.string()));

    // Beside the program, so the new file reaches it with a rename; removed
    // with all it holds however the install ends.
    auto staging = platform::TemporaryFolder::create_in(config.executable.parent_path(),
                                                        std::format(".{}.update-", config.executable.filename().string()));
    if (!staging)
        return fail_text(std::format("Cannot write beside the program in {}: {}",
                                     config.executable.parent_path().string(), staging.error()));
    const fs::path package = staging->path() / "package.tar.gz";
    if (auto downloaded = download_package(config, offer.url, package, progress); !downloaded) return downloaded;

    // This must stay ahead of extract_archive: a package that does not match its signature is
    // never unpacked.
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
