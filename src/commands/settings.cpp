// The pages read and change the settings table; keys and values are not checked.
#include "app/app_state.hpp"
#include "commands/registry.hpp"
#include "db/settings.hpp"

namespace quorvane::commands {
namespace {

// Each command locks the database, makes one call into db:: and returns with the guard still
// alive, so the lock covers the whole query. A lock that cannot be had becomes a general AppError,
// and errors from the query itself pass through unchanged.
Result<std::optional<std::string>> get_setting(AppState& state, std::string key) {
    auto db = state.db.lock();
    if (!db) return fail(AppError::general(db.error()));
    return db::get_setting_value(**db, key);
}

Result<Json> get_settings(AppState& state) {
    auto db = state.db.lock();
    if (!db) return fail(AppError::general(db.error()));
    return db::get_all_settings(**db).transform([](const auto& pairs) {
        // Made an object up front, so an empty table still yields an object for the pages to
        // index.
        Json out = Json::object();
        for (const auto& [key, value] : pairs) out[key] = value;
        return out;
    });
}

Status update_setting(AppState& state, std::string key, std::string value) {
    auto db = state.db.lock();
    if (!db) return fail(AppError::general(db.error()));
    return db::upsert_setting(**db, key, value);
}

}  // namespace

void add_settings_commands(core::CommandTable& table) {
    table.add("get_setting", {"key"}, get_setting);
    table.add("get_settings", get_settings);
    table.add("update_setting", {"key", "value"}, update_setting);
}

}  // namespace quorvane::commands
