// List, rename and delete sessions. Failures are SQLite's own text, unprefixed.

#include "app/app_state.hpp"
#include "commands/registry.hpp"
#include "db/sessions.hpp"

namespace quorvane::commands {
namespace {

TextResult<Json> get_sessions(AppState& state) {
    auto db = state.db.lock();
    if (!db) return fail_text(db.error());
    return db::list_sessions(**db).transform(
        [](const std::vector<db::Session>& sessions) { return json_array_of(sessions); });
}

TextResult<void> rename_session(AppState& state, std::int64_t id, std::string title) {
    auto db = state.db.lock();
    if (!db) return fail_text(db.error());
    return db::rename_session(**db, id, title).transform([](int) {});
}

// The recording file stays. A session being recorded is refused: its row is
// completed at the stop, and its file would be left without one.
TextResult<void> delete_session(AppState& state, std::int64_t id) {
    auto db = state.db.lock();
    if (!db) return fail_text(db.error());
    if (auto free = db::refuse_while_in_use(**db, id); !free) return free;
    return db::delete_session(**db, id).transform([](int) {});
}

}  // namespace

void add_session_commands(core::CommandTable& table) {
    table.add("get_sessions", get_sessions);
    table.add("rename_session", {"id", "title"}, rename_session);
    table.add("delete_session", {"id"}, delete_session);
}

}  // namespace quorvane::commands
