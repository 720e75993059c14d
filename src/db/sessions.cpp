#include "db/sessions.hpp"

namespace quorvane::db {

Json Session::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["title"] = title;
    j["status"] = status;
    j["duration_seconds"] = json_opt_f64(duration_seconds);
    j["language"] = json_opt(language);
    j["audio_file_path"] = json_opt(audio_file_path);
    j["created_at"] = created_at;
    return j;
}

TextResult<Session> row_to_session(const Row& row) {
    return row.read_as<Session, std::int64_t, std::string, std::string, std::optional<double>,
                       std::optional<std::string>, std::optional<std::string>, std::string>();
}

TextResult<std::vector<Session>> list_sessions(Database& db) {
    return db.query(
        "SELECT id, title, status, duration_seconds, language, audio_file_path, created_at FROM sessions "
        "ORDER BY created_at DESC",
        row_to_session);
}

TextResult<SessionResponse> row_to_session_response(const Row& row) {
    return row.read_as<SessionResponse, std::int64_t, std::string, std::string, std::optional<double>,
                       std::optional<std::string>, std::optional<std::string>, std::string, std::string>();
}

std::expected<SessionResponse, StatusReply> find_session_response(Database& db, std::int64_t id) {
    auto r = db.query_row(
        "SELECT id, title, status, duration_seconds, audio_file_path, language, created_at, updated_at\n"
        "         FROM sessions WHERE id = ?1",
        row_to_session_response, id);
    if (!r) return std::unexpected(StatusReply{404, "Session not found"});
    return std::move(*r);
}

TextResult<std::optional<double>> query_session_duration(Database& db, std::int64_t id) {
    return db.query_value<std::optional<double>>("SELECT duration_seconds FROM sessions WHERE id = ?1", id);
}

TextResult<std::optional<double>> query_avg_realtime_factor(Database& db) {
    return db.query_value<std::optional<double>>(
        "SELECT AVG(CAST(transcription_duration_ms AS REAL) / (duration_seconds * 1000.0)) FROM sessions "
        "WHERE transcription_duration_ms IS NOT NULL AND duration_seconds IS NOT NULL AND duration_seconds > 0");
}

Result<std::optional<double>> get_session_duration(Database& db, std::int64_t session_id) {
    return to_result(query_session_duration(db, session_id));
}

Result<std::optional<double>> average_realtime_factor(Database& db) { return to_result(query_avg_realtime_factor(db)); }

TextResult<std::string> query_session_status(Database& db, std::int64_t id) {
    return db.query_value<std::string>("SELECT status FROM sessions WHERE id = ?1", id);
}

TextResult<std::optional<std::string>> query_session_language(Database& db, std::int64_t id) {
    return db.query_value<std::optional<std::string>>("SELECT language FROM sessions WHERE id = ?1", id);
}

TextResult<std::optional<std::string>> query_session_audio_path(Database& db, std::int64_t id) {
    return db.query_value<std::optional<std::string>>("SELECT audio_file_path FROM sessions WHERE id = ?1", id);
}

TextResult<std::string> query_session_title(Database& db, std::int64_t id) {
    return db.query_value<std::string>("SELECT title FROM sessions WHERE id = ?1", id);
}

TextResult<std::int64_t> query_latest_recording_session_id(Database& db) {
    return db.query_value<std::int64_t>(
        "SELECT id FROM sessions WHERE status = 'recording' ORDER BY id DESC LIMIT 1");
}

}  // namespace quorvane::db
