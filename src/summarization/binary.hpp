#pragma once
// Installs the language-model server program into the models folder: one
// pinned release, downloaded as an archive, unpacked in process, the program
// and its libraries copied to the top of the folder. A server program that the
// system already provides counts as installed unless a fresh copy is forced.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "error.hpp"
#include "models/downloader.hpp"

namespace quorvane::summarization {

inline constexpr std::string_view kBinaryLogTarget = "quorvane_lib::summarization::binary";
inline constexpr std::string_view kServerReleaseTag = "b8122";
// The identifier that the download's progress events carry.
inline constexpr std::string_view kServerProgressId = "llama-server";
inline constexpr std::string_view kServerExtractFolder = "_llama_server_extract";

// Where the release archive comes from: the download server's base address
// (ending in "/", the archive name follows it) and, when known, its digest.
struct ServerArchiveSource {
    std::string base_url;
    std::optional<std::string> sha256;
};

// The build's setting, or the test source while one is set.
ServerArchiveSource default_archive_source();

namespace testing {
// Tests only: the archive comes from this base address instead of the build's,
// without the build's digest (a test's archive is not the release). Only an
// https address on the loopback interface ending in "/" is taken, so it can
// never send the program elsewhere for code it runs; false leaves the setting
// as it was. nullopt goes back to the build's setting.
bool use_loopback_archive_source(std::optional<std::string> base_url);
}  // namespace testing

struct ServerInstallOptions {
    // Download even when a program is installed or the system provides one,
    // and replace libraries already in the folder.
    bool force = false;
    ServerArchiveSource source = default_archive_source();
    models::DownloadLimits limits{};
};

// The whole command: with `force` the installed program is removed first;
// then ensure_llama_server. A second install into the same folder while one
// runs is refused.
TextResult<std::filesystem::path> install_llama_server(core::AppHandle& app, const std::filesystem::path& dir,
                                                       const ServerInstallOptions& options);

// Returns the program that is there, or installs one into `dir`.
TextResult<std::filesystem::path> ensure_llama_server(core::AppHandle& app, const std::filesystem::path& dir,
                                                      const ServerInstallOptions& options);

// Deletes the installed program file; every failure is ignored.
void remove_server_binary(const std::filesystem::path& dir);

// Depth first, in listing order: the first regular file called exactly `name`.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder, std::string_view name);

// Copies every regular file of the tree whose name holds the library marker
// into `dest`, flattened; the first of two equal names wins. A library
// already in `dest` is kept unless `replace_existing`.
TextResult<void> copy_libraries_recursive(const std::filesystem::path& source, const std::filesystem::path& dest,
                                          bool replace_existing);

}  // namespace quorvane::summarization
