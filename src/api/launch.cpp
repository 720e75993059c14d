/*
 * Ties the HTTP server's handle in the application state to the stored settings and the active
 * token. Starts and stops hold one mutex from end to end, while a status query takes only the slot
 * and database locks. A launch gets its server first, then writes to the database, and stores the
 * handle last, so a failure before that leaves the slot as it was. Where the slot and the database
 * are locked together, the slot comes first.
 */
#include "api/launch.hpp"

#include <mutex>

#include "api/server.hpp"
#include "app/app_state.hpp"
#include "db/api_tokens.hpp"
#include "db/settings.hpp"

namespace quorvane::api {
namespace {

// Held for a whole start or stop.
std::mutex& start_stop_mutex() {
    static std::mutex mutex;
    return mutex;
}

TextResult<std::shared_ptr<AppState>> state_of(const core::AppHandlePtr& app) {
    auto state = app ? app->state() : nullptr;
    if (!state) return fail_text("the application state is not registered");
    return state;
}

// Takes the stored handle out and shuts its server down; the slot stays locked for the caller.
auto shut_down_stored(AppState& state) -> decltype(state.api_server.lock()) {
    auto slot = state.api_server.lock();
    // Destroying the handle sends its server the signal.
    if (slot) (**slot).reset();
    return slot;
}

// The caller must hold start_stop_mutex, which a thread cannot lock twice; that is why
// start_api_server comes here and not to launch_api_server.
TextResult<ApiServerStatus> launch_locked(const core::AppHandlePtr& app, std::uint16_t port) {
    auto state = state_of(app);
    if (!state) return fail_text(std::move(state.error()));
    // Dropped on every failure below, which shuts the new server down again.
    auto handle = spawn_api_server(app, port);
    if (!handle) return fail_text(std::move(handle.error()));
    // Read now because handle is moved away below; the bound port can differ from the one asked
    // for.
    const auto bound = handle->port();

    std::string token;
    {
        // This lock ends with the block: get_api_status holds the slot while it waits for the
        // database, so holding the database while waiting for the slot could deadlock.
        auto db = (*state)->db.lock();
        if (!db) return fail_text(std::move(db.error()));
        // A failed settings write does not stop the start.
        (void)db::upsert_setting(**db, db::setting::kApiEnabled, "true");
        (void)db::upsert_setting(**db, db::setting::kApiPort, std::to_string(bound));
        auto active = db::get_active_api_token(**db);
        // A failed read ends the launch; an empty result only means that no token is active yet,
        // and one is made.
        if (!active) return fail_text(active.error().text());
        if (*active) {
            token = (*active)->token;
        } else {
            auto created = db::create_api_token(**db, db::generate_api_token(), db::kDefaultTokenClient, std::nullopt);
            if (!created) return fail_text(created.error().text());
            token = created->token;
        }
    }
    {
        auto slot = (*state)->api_server.lock();
        if (!slot) return fail_text(std::move(slot.error()));
        // The replaced handle shuts its server down as it goes.
        **slot = std::make_unique<ApiServerHandle>(std::move(*handle));
    }
    return ApiServerStatus{.enabled = true, .port = bound, .token = std::move(token)};
}

}  // namespace

TextResult<ApiServerStatus> launch_api_server(const core::AppHandlePtr& app, std::uint16_t port) {
    std::lock_guard serial(start_stop_mutex());
    return launch_locked(app, port);
}

TextResult<ApiServerStatus> start_api_server(const core::AppHandlePtr& app, std::uint16_t port) {
    std::lock_guard serial(start_stop_mutex());
    auto state = state_of(app);
    if (!state) return fail_text(std::move(state.error()));
    // The slot guard lives only as long as this if statement, so launch_locked can lock the slot
    // again.
    if (auto slot = shut_down_stored(**state); !slot) return fail_text(std::move(slot.error()));
    return launch_locked(app, port);
}

TextResult<ApiServerStatus> stop_api_server(const core::AppHandlePtr& app) {
    std::lock_guard serial(start_stop_mutex());
    auto state = state_of(app);
    if (!state) return fail_text(std::move(state.error()));
    // Kept to the end of the call, so a status query waits until the setting is written too.
    auto slot = shut_down_stored(**state);
    if (!slot) return fail_text(std::move(slot.error()));
    auto db = (*state)->db.lock();
    if (!db) return fail_text(std::move(db.error()));
    (void)db::upsert_setting(**db, db::setting::kApiEnabled, "false");
    return ApiServerStatus{};
}

TextResult<ApiServerStatus> get_api_status(const core::AppHandlePtr& app) {
    auto state = state_of(app);
    if (!state) return fail_text(std::move(state.error()));
    auto slot = (*state)->api_server.lock();
    if (!slot) return fail_text(std::move(slot.error()));
    std::optional<std::string> token;
    {
        auto db = (*state)->db.lock();
        if (!db) return fail_text(std::move(db.error()));
        auto active = db::get_active_api_token(**db);
        if (!active) return fail_text(active.error().text());
        if (*active) token = (*active)->token;
    }
    ApiServerStatus status;
    // The slot is still locked, so the handle cannot be replaced between this test and the port
    // read.
    if (**slot) {
        status.enabled = true;
        status.port = (**slot)->port();
    }
    status.token = std::move(token);
    return status;
}

core::ApiControl api_control() {
    return {.launch = launch_api_server, .start = start_api_server, .stop = stop_api_server, .status = get_api_status};
}

}  // namespace quorvane::api
