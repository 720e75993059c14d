// The summary commands: generate one, list a session's, delete one.
#include "commands/summary.hpp"

#include "app/app_state.hpp"
#include "commands/registry.hpp"

namespace quorvane::commands {
namespace {

// Connects the pages to the summary routine and the stored summaries. Generating takes no lock
// here, because summarize_session locks for itself in short stretches; listing and deleting hold
// the database lock for their one query. Errors reach the page as plain text.
TextResult<Json> generate_summary(const core::AppHandlePtr& app, AppState& state, std::int64_t session_id,
                                  std::int64_t template_id) {
    return summarize_session(app, state, session_id, template_id).transform([](const db::Summary& s) {
        return s.to_json();
    });
}

TextResult<Json> get_summaries(AppState& state, std::int64_t session_id) {
    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    auto summaries = db::list_summaries(**db, session_id);
    if (!summaries) return fail_text(summaries.error().text());
    return json_array_of(*summaries);
}

TextResult<void> delete_summary(AppState& state, std::int64_t id) {
    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    if (auto r = db::delete_summary(**db, id); !r) return fail_text(r.error().text());
    return {};
}

}  // namespace

void add_summary_commands(core::CommandTable& table) {
    // The names stand in the order of the handler's parameters after app and state; keep both in
    // step when adding one.
    table.add("generate_summary", {"sessionId", "templateId"}, generate_summary);
    table.add("get_summaries", {"sessionId"}, get_summaries);
    table.add("delete_summary", {"id"}, delete_summary);
}

}  // namespace quorvane::commands
