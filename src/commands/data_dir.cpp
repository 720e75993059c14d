#include "commands/data_dir.hpp"

namespace quorvane::commands {

TextResult<std::filesystem::path> resolve_data_dir(const core::AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return fail_text(dir.error().message());
    return std::move(*dir);
}

}  // namespace quorvane::commands
