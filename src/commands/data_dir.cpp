/*
 * Turns the shell's application-data lookup into a result with a text error, and judges stored
 * model paths by their parts alone.
 */
#include "commands/data_dir.hpp"

namespace quorvane::commands {

TextResult<std::filesystem::path> resolve_data_dir(const core::AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return fail_text(dir.error().message());
    return std::move(*dir);
}

bool stays_inside_models(std::string_view relative) {
    const std::filesystem::path p(relative);
    if (relative.empty() || p.is_absolute()) return false;
    // Whole parts are compared: "a..b/x" passes, "a/../x" is refused.
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

}  // namespace quorvane::commands
