/*
 * Keeps the generated summaries of sessions: inserting, listing, fetching and deleting rows, and
 * turning one into JSON. Both reading queries select the same eight columns and hand each row to
 * row_to_summary, so the SELECT lists, its type list and the fields of Summary must change
 * together. Most functions report an AppError, while get_session_summary hands on the database
 * layer's text.
 */
#include "db/summaries.hpp"

namespace quorvane::db {

Json Summary::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["session_id"] = session_id;
    j["template_id"] = json_opt(template_id);
    j["template_name"] = template_name;
    j["content"] = content;
    j["model_used"] = json_opt(model_used);
    j["generation_duration_ms"] = json_opt(generation_duration_ms);
    j["created_at"] = created_at;
    return j;
}

TextResult<Summary> row_to_summary(const Row& row) {
    // Columns are matched by position, not by name. The types follow the SELECT order, with
    // optionals for the three columns that may be NULL.
    return row.read_as<Summary, std::int64_t, std::int64_t, std::optional<std::int64_t>, std::string, std::string,
                       std::optional<std::string>, std::optional<std::int64_t>, std::string>();
}

Result<bool> has_summaries(Database& db, std::int64_t session_id) {
    // COUNT(*) yields a row even when nothing matches, so an unknown session gives 0 and thus
    // false, not an error.
    return to_result(db.query_value<std::int64_t>("SELECT COUNT(*) FROM summaries WHERE session_id = ?1", session_id))
        .transform([](std::int64_t count) { return count > 0; });
}

Result<std::vector<Summary>> list_summaries(Database& db, std::int64_t session_id) {
    return to_result(db.query(
        "SELECT id, session_id, template_id, template_name, content, model_used, generation_duration_ms, created_at\n"
        "         FROM summaries WHERE session_id = ?1 ORDER BY created_at DESC",
        row_to_summary, session_id));
}

TextResult<Summary> get_session_summary(Database& db, std::int64_t session_id, std::int64_t summary_id) {
    return db.query_row(
        "SELECT id, session_id, template_id, template_name, content, model_used, generation_duration_ms, created_at\n"
        "             FROM summaries WHERE id = ?1 AND session_id = ?2",
        row_to_summary, summary_id, session_id);
}

Result<std::int64_t> insert_summary(Database& db, std::int64_t session_id, std::optional<std::int64_t> template_id,
                                    std::string_view template_name, std::string_view content,
                                    const std::optional<std::string>& model_used,
                                    std::optional<std::int64_t> generation_duration_ms) {
    auto r = db.execute(
        "INSERT INTO summaries (session_id, template_id, template_name, content, model_used, generation_duration_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        session_id, template_id, template_name, content, model_used, generation_duration_ms);
    if (!r) return fail(AppError::database(std::move(r.error())));
    // Read only after the insert succeeded, since a failed one leaves the connection's previous
    // rowid in place. Another insert on the same connection in between would change the result.
    return db.last_insert_rowid();
}

Status delete_summary(Database& db, std::int64_t id) {
    return to_status(db.execute("DELETE FROM summaries WHERE id = ?1", id));
}

}  // namespace quorvane::db
