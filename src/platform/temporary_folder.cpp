/*
 * Creates a uniquely named folder and ties its life to one movable value. An empty path_ means the
 * value owns nothing, which is how moves hand over the duty to delete.
 */
#include "platform/temporary_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <format>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_io.hpp"

namespace quorvane::platform {

TextResult<TemporaryFolder> TemporaryFolder::create_in(const std::filesystem::path& parent, std::string_view prefix) {
    std::string pattern = (parent / std::format("{}XXXXXX", prefix)).string();
    // mkdtemp writes the final name over the X's in place, so afterwards pattern holds the real
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) return fail_text(system_error_text(errno));
    return TemporaryFolder(std::filesystem::path(std::move(pattern)));
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
    // Without this check a self-move would delete the folder it should keep.
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TemporaryFolder::~TemporaryFolder() { remove(); }

void TemporaryFolder::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;  // nothing above this layer to tell; a leftover is harmless
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace quorvane::platform
