/*
 * Creates folders and files with owner-only permissions given in the creating call itself, so they
 * never exist with wider ones.
 */
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::platform {

namespace fs = std::filesystem;

std::error_code create_private_folder(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        // Skips the root and the empty part left by a trailing slash: "/a/b/" makes "/a", then
        // "/a/b".
        if (partial == partial.root_path() || part.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        const int err = errno;
        // Another process may have made the folder first; a plain file in its place is an error.
        if (err == EEXIST && fs::is_directory(partial, ec)) continue;
        return {err, std::system_category()};
    }
    return {};
}

void create_private_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace quorvane::platform
