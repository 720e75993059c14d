#pragma once
// Start-up of the back end, in its fixed order: the data folder, logging, the
// database with its schema and seeds (and the mending of sessions a crash
// interrupted), the shared state; then, once the shell has registered the state
// and built its tray, the setup-or-main window choice, the local API's
// autostart and the global shortcut. Any AppHandle serves: the Qt shell calls
// the phases from its set-up hook, run_startup runs them all headless.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "core/api_server.hpp"
#include "core/app_handle.hpp"
#include "db/settings.hpp"

namespace quorvane::app {

// The data folder's sub-folder that holds the daily log files.
inline constexpr std::string_view kLogsFolder = "logs";

using db::is_true;
using db::parse_port;
std::string_view default_shortcut_key();

// The message that ends the program: the step's fixed text, ": ", the cause.
struct FatalStartupError {
    std::string message;
};

// Data folder, logging (first line "Quorvane starting — logs at {}"),
// storage, crash mending and the shared state, which keeps `api_control` for
// the local API.
std::expected<std::shared_ptr<AppState>, FatalStartupError> start_core(const core::AppHandle& app,
                                                                       core::ApiControl api_control = {});

// With the state registered: shows and focuses the setup window and hides the
// main one while setup is not completed; starts the API task when enabled.
std::expected<void, FatalStartupError> choose_window_and_start_api(const core::AppHandlePtr& app);

struct ShortcutSetting {
    bool enabled = true;
    std::string key;
};
std::expected<ShortcutSetting, FatalStartupError> read_shortcut_setting(AppState& state);

// Registers the stored shortcut when it is on; a key that does not parse logs
// WARN "Invalid global shortcut key: {}" and a refused registration WARN
// "Failed to register global shortcut: {}"; neither stops the start.
std::expected<void, FatalStartupError> register_startup_shortcut(const core::AppHandlePtr& app);

// The port the API should start on at launch, or none when it is off.
std::optional<std::uint16_t> api_autostart_port(db::Database& db);

// A task that starts the local API and logs the outcome.
void autostart_api_server(core::AppHandlePtr app, std::uint16_t port);

// Every step on any handle: `manage` registers the state with the handle
// before the window choice; the shortcut is registered through the handle.
std::expected<std::shared_ptr<AppState>, FatalStartupError> run_startup(
    const core::AppHandlePtr& app, core::ApiControl api_control,
    const std::function<void(std::shared_ptr<AppState>)>& manage);

// Writes the message to the log and standard error and ends the process.
[[noreturn]] void end_program(const FatalStartupError& error);

}  // namespace quorvane::app
