// The settings page starts and stops the local API and manages its tokens.
// None of these use the API's own connection.
#include "app/app_state.hpp"
#include "commands/registry.hpp"
#include "core/api_server.hpp"
#include "db/api_tokens.hpp"

namespace quorvane::commands {
namespace {

TextResult<Json> as_json(TextResult<core::ApiServerStatus> status) {
    return status.transform(core::api_server_status_json);
}

template <class F>
auto with_db(AppState& state, F&& body) -> decltype(body(std::declval<db::Database&>())) {
    auto db = state.db.lock();
    if (!db) return fail(AppError::general(db.error()));
    return body(**db);
}

}  // namespace

void add_api_commands(core::CommandTable& table) {
    // The API sits above the commands: they reach it through the operations the state holds.
    table.add("get_api_status", [](const core::AppHandlePtr& app, AppState& state) {
        return as_json(state.api_status(app));
    });
    table.add("start_api_server", {"port"}, [](const core::AppHandlePtr& app, AppState& state, std::uint16_t port) {
        return as_json(state.start_api_server(app, port));
    });
    table.add("stop_api_server", [](const core::AppHandlePtr& app, AppState& state) {
        return as_json(state.stop_api_server(app));
    });
    table.add("get_api_tokens", [](AppState& state) {
        return with_db(state, [](db::Database& db) -> Result<Json> {
            return db::list_api_tokens(db).transform([](const auto& tokens) { return json_array_of(tokens); });
        });
    });
    table.add("regenerate_api_token", [](AppState& state) {
        return with_db(state, [](db::Database& db) -> Result<std::string> {
            return db::recreate_api_token(db).transform([](db::ApiToken t) { return std::move(t.token); });
        });
    });
    table.add("revoke_api_token", {"id"}, [](AppState& state, std::int64_t id) {
        return with_db(state, [id](db::Database& db) { return db::revoke_api_token(db, id); });
    });
    table.add("delete_api_token", {"id"}, [](AppState& state, std::int64_t id) {
        return with_db(state, [id](db::Database& db) { return db::delete_api_token(db, id); });
    });
}

}  // namespace quorvane::commands
