/*
 * Brings the back end up in two phases that hand over through the shared state. start_core opens
 * log and database, mends and seeds the data, and moves the database into a new AppState; the
 * later steps fetch that state from the app handle, so it has to be registered between the phases.
 * Errors that must end the program travel up as FatalStartupError, while trouble with the shortcut
 * registration or the API launch is only logged. Settings are read under the state's database
 * lock, one short hold per step.
 */
#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <format>

#include "app/crash_recovery.hpp"
#include "core/runtime.hpp"
#include "db/models.hpp"
#include "db/settings.hpp"
#include "db/templates.hpp"
#include "logging/log.hpp"
#include "models/interrupted_downloads.hpp"
#include "platform/accelerator.hpp"
#include "platform/private_files.hpp"

namespace quorvane::app {
namespace {

constexpr std::string_view kTarget = "quorvane_lib";

// Builds the error side alone, so the result converts to any std::expected whose error type is
// FatalStartupError. A cause "disk full" under "failed to open database" reads "failed to open
// database: disk full".
std::unexpected<FatalStartupError> fatal(std::string_view message, const AppError& cause) {
    return std::unexpected(FatalStartupError{std::format("{}: {}", message, cause.detailed())});
}

// A read that fails counts as a missing row.
std::optional<std::string> setting_or_missing(db::Database& db, std::string_view key) {
    auto value = db::get_setting_value(db, key);
    // The outer layer is the read's success, the inner one the row's presence; both kinds of
    // absence come out as nullopt, so callers need just one fallback.
    return value ? std::move(*value) : std::nullopt;
}

// The state's database for the settings reads of one step; a marked lock ends the program.
template <class F>
auto with_db(AppState& state, F&& read) -> std::expected<decltype(read(std::declval<db::Database&>())), FatalStartupError> {
    // The guard lives until `read` has returned, so the callback should work through the reference
    // it is given and not lock state.db again. Whatever it returns is wrapped once more: an
    // optional port comes back as an expected holding an optional.
    auto db = state.db.lock();
    if (!db) return std::unexpected(FatalStartupError{db.error()});
    return read(**db);
}

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view default_shortcut_key() { return "CmdOrCtrl+Shift+R"; }

std::expected<std::shared_ptr<AppState>, FatalStartupError> start_core(const core::AppHandle& app,
                                                                       core::ApiControl api_control) {
    auto dir = app.app_data_dir();
    if (!dir) return fatal("failed to resolve app data dir", dir.error());

    // A failure here shows in the log writer's own error just below.
    (void)platform::create_private_folder(*dir);
    // The log folder lies inside the data folder, which is why the data folder is resolved and
    // created first.
    const auto logs = *dir / kLogsFolder;
    auto writer = logging::DailyFileWriter::create(logs, {});
    if (!writer) return fatal("failed to create log file appender", writer.error());
    // Logging can be installed only once the writer exists; the two failures above therefore
    // return before there is a log file to write to.
    logging::install(logging::Config{.filter = logging::Filter::from_environment(),
                                     .colour = logging::colour_from_environment(),
                                     .to_stdout = true,
                                     .file = std::move(*writer),
                                     .clock = {}});
    logging::info(kTarget, "Quorvane starting — logs at {}", logs.string());

    auto db = db::Database::open(*dir);
    if (!db) return fatal("failed to open database", db.error());
    // Migrations come before recovery and seeding because those steps work on the tables. The
    // order also keeps recovery ahead of the state's creation: the database is still a local here,
    // so no other task can be using it through the state.
    if (auto r = db::run_migrations(*db); !r) return fatal("failed to run migrations", r.error());
    // Both recovery calls leave no result to check, so the start continues whatever they met.
    recover_interrupted_sessions(*db, *dir);
    models::recover_interrupted_downloads(*db, *dir);
    if (auto r = db::seed_default_settings(*db); !r) return fatal("failed to seed default settings", r.error());
    if (auto r = db::seed_default_templates(*db); !r) return fatal("failed to seed default templates", r.error());
    if (auto r = db::seed_model_registry(*db); !r) return fatal("failed to seed model registry", r.error());

    // Ownership of the database passes to the state; from here on it is reached through
    // state.db.lock().
    return std::make_shared<AppState>(std::move(*db), std::move(api_control));
}

std::optional<std::uint16_t> api_autostart_port(db::Database& db) {
    // The fallback is false, so a missing or unreadable setting leaves the API off and the port is
    // not even looked up.
    if (!db::flag_is_on(setting_or_missing(db, db::setting::kApiEnabled), false)) return std::nullopt;
    return db::api_port_from_text(setting_or_missing(db, db::setting::kApiPort));
}

std::expected<void, FatalStartupError> choose_window_and_start_api(const core::AppHandlePtr& app) {
    auto state = app->state();
    if (!state) return std::unexpected(FatalStartupError{"the application state is not registered"});

    // An unreadable flag counts as not completed, so the setup window is shown in that case too.
    auto completed = with_db(*state, [](db::Database& db) {
        return db::flag_is_on(setting_or_missing(db, db::setting::kSetupCompleted), false);
    });
    if (!completed) return std::unexpected(completed.error());
    if (!*completed) {
        // A missing window or a failed request changes nothing here.
        (void)app->show_window(core::kSetupWindow);
        (void)app->focus_window(core::kSetupWindow);
        (void)app->hide_window(core::kMainWindow);
    }

    // This takes the lock afresh; the hold for the setup flag ended with its own with_db call, so
    // window requests are made without the database locked.
    auto port = with_db(*state, api_autostart_port);
    if (!port) return std::unexpected(port.error());
    // `port` has two layers: *port asks whether an autostart is wanted, **port is the number
    // itself.
    if (*port) autostart_api_server(app, **port);
    return {};
}

std::expected<ShortcutSetting, FatalStartupError> read_shortcut_setting(AppState& state) {
    // Key and switch are read under one hold of the lock, so they cannot come from before and
    // after someone else's change made through the state.
    return with_db(state, [](db::Database& db) {
        auto key = setting_or_missing(db, db::setting::kGlobalShortcutKey);
        // Unlike the API, the shortcut falls back to on. The default key replaces only a missing
        // row; a stored text, even an empty one, is passed on as it is and judged by the parser
        // later.
        return ShortcutSetting{.enabled = db::flag_is_on(setting_or_missing(db, db::setting::kGlobalShortcutEnabled), true),
                               .key = key ? *key : std::string(default_shortcut_key())};
    });
}

std::expected<void, FatalStartupError> register_startup_shortcut(const core::AppHandlePtr& app) {
    auto state = app->state();
    if (!state) return std::unexpected(FatalStartupError{"the application state is not registered"});
    auto shortcut = read_shortcut_setting(*state);
    if (!shortcut) return std::unexpected(shortcut.error());
    if (!shortcut->enabled) return {};
    // Parsing first gives a malformed key its own warning and keeps it from reaching the handle.
    if (!platform::parse_accelerator(shortcut->key)) {
        logging::warn(kTarget, "Invalid global shortcut key: {}", shortcut->key);
        return {};
    }
    if (auto r = app->register_global_shortcut(shortcut->key); !r)
        logging::warn(kTarget, "Failed to register global shortcut: {}", r.error().text());
    return {};
}

void autostart_api_server(core::AppHandlePtr app, std::uint16_t port) {
    // The closure owns its copy of the handle pointer, so the handle stays alive for the task even
    // after the caller has let go. The launch result is seen only in the log, since the caller has
    // already moved on.
    core::runtime().spawn("autostart_api_server", [app = std::move(app), port] {
        // The state is looked up when the task runs, not when it is spawned.
        auto state = app->state();
        if (!state)
            return logging::error(kTarget, "Failed to auto-start API server: the application state is not registered");
        auto started = state->launch_api_server(app, port);
        // The port reported by the launch is preferred; the requested one stands in when none is
        // reported.
        if (started) logging::info(kTarget, "API server auto-started on port {}", started->port.value_or(port));
        else logging::error(kTarget, "Failed to auto-start API server: {}", started.error());
    });
}

std::expected<std::shared_ptr<AppState>, FatalStartupError> run_startup(
    const core::AppHandlePtr& app, core::ApiControl api_control,
    const std::function<void(std::shared_ptr<AppState>)>& manage) {
    auto state = start_core(*app, std::move(api_control));
    if (!state) return state;
    // This has to come before the next two steps: both ask the handle for its state and return a
    // fatal error when it is null.
    manage(*state);
    if (auto r = choose_window_and_start_api(app); !r) return std::unexpected(r.error());
    if (auto r = register_startup_shortcut(app); !r) return std::unexpected(r.error());
    return state;
}

void end_program(const FatalStartupError& error) {
    logging::error(kTarget, "{}", error.message);
    std::fprintf(stderr, "%s\n", error.message.c_str());
    // std::_Exit runs no destructors or atexit handlers and need not flush streams, so all open C
    // output streams are flushed by hand first.
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace quorvane::app
