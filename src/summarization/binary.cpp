/*
 * Installs the llama-server program into a folder and returns its path. install_llama_server()
 * claims the folder and then runs ensure_llama_server(), which settles for a copy already there
 * or, unless forced, one on the PATH, and otherwise downloads, unpacks and copies. Files reach the
 * folder through copy_into_place(), with the program last, because its presence alone marks the
 * install as done. The archive and the extraction folder are temporary: they are removed on
 * success and when unpacking or copying fails.
 */
#include "summarization/binary.hpp"

#include <format>
#include <optional>
#include <set>
#include <system_error>

#include "core/guarded.hpp"
#include "logging/log.hpp"
#include "models/in_flight.hpp"
#include "platform/archive_extract.hpp"
#include "platform/child_process.hpp"
#include "platform/http_client.hpp"
#include "platform/llama_server_build.hpp"

#ifndef QV_LLAMA_SERVER_BASE_URL
#define QV_LLAMA_SERVER_BASE_URL "https://models.quorvane.app/"
#endif
#ifndef QV_LLAMA_SERVER_SHA256
#define QV_LLAMA_SERVER_SHA256 ""
#endif

namespace quorvane::summarization {
namespace {

namespace fs = std::filesystem;

// Copies under a temporary name and renames it into place, so neither a
// failed copy nor a running server that maps the old file sees half a file.
std::error_code copy_into_place(const fs::path& from, const fs::path& to, bool executable) {
    std::error_code ec;
    // The temporary sits beside the target, as `.libx.so.new` does for `libx.so`, so the rename
    // stays within one file system and replaces the target in one step.
    const fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".new");
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
    if (!ec && executable)
        fs::permissions(temporary, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, ec);
    if (!ec) fs::rename(temporary, to, ec);
    if (ec) {
        // A separate code keeps the removal from overwriting the error that is returned.
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return ec;
}

void remove_leftovers(const fs::path& archive, const fs::path& extract_dir) {
    std::error_code ignored;
    fs::remove(archive, ignored);
    fs::remove_all(extract_dir, ignored);
}

TextResult<void> copy_libraries(const fs::path& source, const fs::path& dest, bool replace_existing,
                                std::set<std::string>& copied) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        std::error_code type_ec;
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(type_ec)) {
            // `copied` spans the whole recursion: when two folders hold the same name, the first
            // one met wins, even with replace_existing. Without it, a later duplicate would
            // overwrite the first on a forced install.
            if (name.find(platform::kServerLibraryMarker) == std::string::npos || copied.contains(name)) continue;
            std::error_code exists_ec;
            const bool present = fs::exists(fs::symlink_status(dest / name, exists_ec));
            if (!present || replace_existing) {
                if (auto failed = copy_into_place(entry.path(), dest / name, false))
                    return fail_text(std::format("Failed to copy {}: {}", name, failed.message()));
            }
            copied.insert(name);
        } else if (entry.is_directory(type_ec) && !entry.is_symlink(type_ec)) {
            // Linked folders are not followed, so a link to a parent cannot make the walk endless.
            if (auto r = copy_libraries(entry.path(), dest, replace_existing, copied); !r) return r;
        }
    }
    return {};
}

core::Guarded<std::optional<ServerArchiveSource>>& test_source() {
    static core::Guarded<std::optional<ServerArchiveSource>> source;
    return source;
}

}  // namespace

ServerArchiveSource default_archive_source() {
    // lock() can come back empty, so that is tested before the optional it guards. When either is
    // empty, the build's settings apply.
    if (auto source = test_source().lock(); source && **source) return ***source;
    const std::string_view sha = QV_LLAMA_SERVER_SHA256;
    return {QV_LLAMA_SERVER_BASE_URL, sha.empty() ? std::nullopt : std::optional<std::string>(sha)};
}

namespace testing {
bool use_loopback_archive_source(std::optional<std::string> base_url) {
    // A refused address leaves the current override untouched, while nullopt as the argument
    // clears it. The trailing slash is required because the archive name is appended as is.
    if (base_url &&
        (!base_url->starts_with("https://") || !base_url->ends_with('/') || !platform::is_loopback_url(*base_url)))
        return false;
    auto source = test_source().lock();
    if (!source) return false;
    if (base_url)
        **source = ServerArchiveSource{std::move(*base_url), std::nullopt};
    else
        (*source)->reset();
    return true;
}
}  // namespace testing

// Leaves the libraries in place; removing the program is enough for ensure_llama_server() to see
// the folder as not installed. A missing file is no error.
void remove_server_binary(const fs::path& dir) {
    std::error_code ignored;
    fs::remove(dir / platform::kServerProgramFile, ignored);
}

// Searches depth first and returns the first match. Directory order is unspecified, so with
// several files of that name any one of them may be chosen.
std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        std::error_code type_ec;
        if (entry.is_regular_file(type_ec) && entry.path().filename() == name) return entry.path();
        if (entry.is_directory(type_ec) && !entry.is_symlink(type_ec))
            if (auto found = find_file_recursive(entry.path(), name)) return found;
    }
    return std::nullopt;
}

TextResult<void> copy_libraries_recursive(const fs::path& source, const fs::path& dest, bool replace_existing) {
    std::set<std::string> copied;
    return copy_libraries(source, dest, replace_existing, copied);
}

TextResult<fs::path> ensure_llama_server(core::AppHandle& app, const fs::path& dir,
                                         const ServerInstallOptions& options) {
    const fs::path program = dir / platform::kServerProgramFile;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(program, ec))) return program;
    // A forced install skips the PATH lookup, so it ends with a program in `dir` rather than one
    // the system supplies.
    if (!options.force)
        if (auto system = platform::find_program_on_path(platform::kServerProgramFile)) return *system;

    logging::info(kBinaryLogTarget, "Downloading llama-server {}", kServerReleaseTag);
    fs::create_directories(dir, ec);
    if (ec) return fail_text(ec.message());

    const std::string archive_name = std::format(platform::kServerArchivePattern, kServerReleaseTag);
    // The release tag appears only in the remote name. Locally a fixed name is used, and this path
    // must match the folder and name given to download_file().
    const fs::path archive = dir / platform::kServerArchiveFile;
    const fs::path extract_dir = dir / kServerExtractFolder;
    auto downloaded = models::download_file(app, options.source.base_url + archive_name, dir,
                                            std::string(platform::kServerArchiveFile),
                                            std::string(kServerProgressId), options.source.sha256, options.limits);
    if (!downloaded) return fail_text(std::format("Failed to download llama-server: {}", downloaded.error().text()));

    // A fresh folder: nothing an earlier attempt unpacked can mix in.
    std::error_code ignored;
    fs::remove_all(extract_dir, ignored);
    fs::create_directories(extract_dir, ec);
    if (ec) return fail_text(ec.message());

    if (auto unpacked = platform::extract_archive(archive, extract_dir); !unpacked) {
        remove_leftovers(archive, extract_dir);
        return fail_text(std::format("Failed to extract llama-server: {}", unpacked.error()));
    }
    const auto found = find_file_recursive(extract_dir, platform::kServerProgramFile);
    if (!found) {
        remove_leftovers(archive, extract_dir);
        return fail_text("Could not find llama-server binary in downloaded archive");
    }
    // Libraries first, the program last: the program's presence is what
    // counts as installed, so it must not appear before what it needs.
    if (auto copied = copy_libraries_recursive(extract_dir, dir, options.force); !copied) {
        remove_leftovers(archive, extract_dir);
        return fail_text(std::move(copied.error()));
    }
    if (auto failed = copy_into_place(*found, program, true)) {
        remove_leftovers(archive, extract_dir);
        return fail_text(std::format("Failed to copy llama-server binary: {}", failed.message()));
    }

    remove_leftovers(archive, extract_dir);
    logging::info(kBinaryLogTarget, "llama-server installed at {}", program.string());
    return program;
}

TextResult<fs::path> install_llama_server(core::AppHandle& app, const fs::path& dir,
                                          const ServerInstallOptions& options) {
    std::error_code ec;
    // The key is the absolute, normalized folder, so `data/../bin` and `bin` compete for the same
    // claim. The claim is a local that lives until return and so covers the whole install.
    auto claim = models::InFlightClaim::acquire("install:" + fs::absolute(dir, ec).lexically_normal().string());
    if (!claim) return fail_text("llama-server is already being installed");
    // Done under the claim, so it cannot delete a program that another call of this function has
    // just placed. Without the removal, the existing file would end ensure_llama_server() early.
    if (options.force) remove_server_binary(dir);
    return ensure_llama_server(app, dir, options);
}

}  // namespace quorvane::summarization
