// The global shortcut's reload after the settings page changed it.
#include <format>

#include "app/startup.hpp"
#include "commands/registry.hpp"
#include "platform/accelerator.hpp"

namespace quorvane::commands {
namespace {

// Unregisters first, so a reload that fails leaves no shortcut at all.
TextResult<void> reload_global_shortcut(const core::AppHandlePtr& app, AppState& state) {
    if (auto r = app->register_global_shortcut(std::nullopt); !r) return fail_text(r.error().text());
    auto setting = app::read_shortcut_setting(state);
    if (!setting) return fail_text(std::move(setting.error().message));
    if (!setting->enabled) return {};
    if (auto parsed = platform::parse_accelerator(setting->key); !parsed)
        return fail_text(std::format("Invalid shortcut \"{}\": {}", setting->key, parsed.error()));
    if (auto r = app->register_global_shortcut(setting->key); !r)
        return fail_text(std::format("Failed to register shortcut: {}", r.error().text()));
    return {};
}

}  // namespace

void add_shortcut_commands(core::CommandTable& table) { table.add("reload_global_shortcut", reload_global_shortcut); }

}  // namespace quorvane::commands
