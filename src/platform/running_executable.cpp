/*
 * Resolves /proc/self/exe at the first call and keeps that outcome, an error included, for all
 * later callers to share.
 */
#include "platform/running_executable.hpp"

#include <system_error>

namespace quorvane::platform {

const Result<std::filesystem::path>& running_executable() {
    static const Result<std::filesystem::path> path = []() -> Result<std::filesystem::path> {
        std::error_code ec;
        auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return fail(AppError::io(ec));
        return target;
    }();
    return path;
}

}  // namespace quorvane::platform
