/*
 * Reads and changes session rows, from the start of a recording to its transcription and removal.
 * Each change is a single SQL statement, and where a transition depends on the current status, the
 * WHERE clause tests it, so test and change cannot be split by another writer. The row readers map
 * columns by position and are tied to the SELECT texts that use them. At start-up,
 * fail_interrupted_transcriptions and list_interrupted_recordings find what a stopped run left,
 * and must run before new work begins, since a live row looks the same.
 */
#include "db/sessions.hpp"

namespace quorvane::db {
namespace {

// Shared by two lookups that differ only in whether NULL is accepted.
constexpr std::string_view kSelectAudioPath = "SELECT audio_file_path FROM sessions WHERE id = ?1";

// Drops the row count and keeps the failure, so callers of these operations get a success even
// when no session has the id.
TextResult<void> changed(TextResult<int>&& rows) { return rows.transform([](int) {}); }

}  // namespace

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

// The order is that of the text, not of the moment: with different offsets, 21:05+01:00 sorts as
// newer than 20:30+00:00 although it is 20:05 in UTC.
TextResult<std::vector<Session>> list_sessions(Database& db) {
    return db.query(
        "SELECT id, title, status, duration_seconds, language, audio_file_path, created_at FROM sessions "
        "ORDER BY created_at DESC",
        row_to_session);
}

TextResult<std::int64_t> create_recording_session(Database& db, std::string_view title,
                                                  std::string_view audio_file_name, std::string_view created_at) {
    auto inserted = db.execute(
        "INSERT INTO sessions (title, audio_file_path, status, created_at) VALUES (?1, ?2, 'recording', ?3)", title,
        audio_file_name, created_at);
    if (!inserted) return fail_text(std::move(inserted.error()));
    // SQLite keeps this id per connection, so it must be read before anything else inserts on the
    // same one.
    return db.last_insert_rowid();
}

// Of a stop and a cancel that race, the first to run wins: the other's WHERE no longer matches,
// its row count is 0 and this returns false. CURRENT_TIMESTAMP is UTC text without an offset, so
// updated_at has another form than a created_at passed in as local time.
TextResult<bool> complete_recording(Database& db, std::int64_t id, double duration_seconds) {
    return db
        .execute("UPDATE sessions SET status = 'completed', duration_seconds = ?1, updated_at = CURRENT_TIMESTAMP "
                 "WHERE id = ?2 AND status = 'recording'",
                 duration_seconds, id)
        .transform([](int rows) { return rows > 0; });
}

TextResult<void> delete_recording_session(Database& db, std::int64_t id) {
    return changed(db.execute("DELETE FROM sessions WHERE id = ?1 AND status = 'recording'", id));
}

// Sets the status whatever it was before, so a check such as refuse_while_in_use has to come
// first.
TextResult<void> mark_transcribing(Database& db, std::int64_t id) {
    return changed(
        db.execute("UPDATE sessions SET status = 'transcribing', updated_at = CURRENT_TIMESTAMP WHERE id = ?1", id));
}

TextResult<void> mark_failed(Database& db, std::int64_t id) {
    return changed(db.execute("UPDATE sessions SET status = 'error', updated_at = CURRENT_TIMESTAMP WHERE id = ?1", id));
}

// The time stored here feeds average_realtime_factor; a repeated transcription overwrites the
// earlier figure.
TextResult<void> complete_transcription(Database& db, std::int64_t id, std::int64_t transcription_duration_ms) {
    return changed(db.execute("UPDATE sessions SET status = 'completed', transcription_duration_ms = ?1, "
                              "updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                              transcription_duration_ms, id));
}

// Leaves updated_at alone, unlike the changes of status and title.
TextResult<void> set_session_language(Database& db, std::int64_t id, const std::optional<std::string>& language) {
    return changed(db.execute("UPDATE sessions SET language = ?1 WHERE id = ?2", language, id));
}

TextResult<int> rename_session(Database& db, std::int64_t id, std::string_view title) {
    return db.execute("UPDATE sessions SET title = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2", title, id);
}

TextResult<void> clear_session_audio(Database& db, std::int64_t id) {
    return changed(db.execute(
        "UPDATE sessions SET audio_file_path = NULL, updated_at = CURRENT_TIMESTAMP WHERE id = ?1", id));
}

// Segments and summaries go through ON DELETE CASCADE, which needs foreign key enforcement on this
// connection. The audio file is not removed here.
TextResult<int> delete_session(Database& db, std::int64_t id) {
    return db.execute("DELETE FROM sessions WHERE id = ?1", id);
}

TextResult<int> fail_interrupted_transcriptions(Database& db) {
    return db.execute(
        "UPDATE sessions SET status = 'error', updated_at = CURRENT_TIMESTAMP WHERE status = 'transcribing'");
}

// Ids only grow, so ordering by them gives the oldest first. The path is optional because the
// column may be NULL.
TextResult<std::vector<InterruptedRecording>> list_interrupted_recordings(Database& db) {
    return db.query("SELECT id, audio_file_path FROM sessions WHERE status = 'recording' ORDER BY id",
                    [](const Row& row) {
                        return row.read_as<InterruptedRecording, std::int64_t, std::optional<std::string>>();
                    });
}

// Here the audio path comes before the language, the reverse of row_to_session. Both are optional
// texts, so a swap would compile and go unnoticed.
TextResult<SessionResponse> row_to_session_response(const Row& row) {
    return row.read_as<SessionResponse, std::int64_t, std::string, std::string, std::optional<double>,
                       std::optional<std::string>, std::optional<std::string>, std::string, std::string>();
}

TextResult<SessionResponse> get_session_response(Database& db, std::int64_t id) {
    return db.query_row(
        "SELECT id, title, status, duration_seconds, audio_file_path, language, created_at, updated_at\n"
        "         FROM sessions WHERE id = ?1",
        row_to_session_response, id);
}

// Prepares the statement itself so that a failure there is reported, while unreadable rows are
// left to collect_readable.
TextResult<std::vector<SessionResponse>> list_session_responses(Database& db) {
    auto stmt = db.prepare(
        "SELECT id, title, status, duration_seconds, audio_file_path, language, created_at, updated_at\n"
        "             FROM sessions ORDER BY created_at DESC");
    if (!stmt) return fail_text(std::move(stmt.error()));
    return Database::collect_readable(*stmt, row_to_session_response);
}

TextResult<std::int64_t> query_session_id(Database& db, std::int64_t id) {
    return db.query_value<std::int64_t>("SELECT id FROM sessions WHERE id = ?1", id);
}

Result<std::optional<double>> get_session_duration(Database& db, std::int64_t session_id) {
    return to_result(
        db.query_value<std::optional<double>>("SELECT duration_seconds FROM sessions WHERE id = ?1", session_id));
}

// 30000 ms spent on a 120 s recording give 30000 / (120 * 1000.0) = 0.25; with a second session at
// 0.75 the mean is 0.5, whatever their lengths. Zero lengths are left out to avoid dividing by
// zero. AVG over no rows is one row holding NULL, hence an empty optional and not a missing-row
// failure.
Result<std::optional<double>> average_realtime_factor(Database& db) {
    return to_result(db.query_value<std::optional<double>>(
        "SELECT AVG(CAST(transcription_duration_ms AS REAL) / (duration_seconds * 1000.0)) FROM sessions "
        "WHERE transcription_duration_ms IS NOT NULL AND duration_seconds IS NOT NULL AND duration_seconds > 0"));
}

// For an unknown id the optional is empty and equals neither text, so the check passes. Deleting
// or retitling code that needs the session to exist must find that out by itself, for example from
// a row count of 0.
TextResult<void> refuse_while_in_use(Database& db, std::int64_t id, bool transcribing_too) {
    auto status = db.query_optional_row("SELECT status FROM sessions WHERE id = ?1",
                                        [](const Row& row) { return row.get<std::string>(0); }, id);
    if (!status) return fail_text(std::move(status.error()));
    if (*status == "recording") return fail_text(std::string(kSessionRecordingText));
    if (transcribing_too && *status == "transcribing") return fail_text(std::string(kSessionTranscribingText));
    return {};
}

TextResult<std::string> query_session_status(Database& db, std::int64_t id) {
    return db.query_value<std::string>("SELECT status FROM sessions WHERE id = ?1", id);
}

TextResult<std::optional<std::string>> query_session_language(Database& db, std::int64_t id) {
    return db.query_value<std::optional<std::string>>("SELECT language FROM sessions WHERE id = ?1", id);
}

TextResult<std::optional<std::string>> query_session_audio_path(Database& db, std::int64_t id) {
    return db.query_value<std::optional<std::string>>(kSelectAudioPath, id);
}

// Reads the same column as the lookup above, but as a plain string, so a session whose audio was
// cleared fails here and gives an empty optional there.
TextResult<std::string> query_session_recording_name(Database& db, std::int64_t id) {
    return db.query_value<std::string>(kSelectAudioPath, id);
}

TextResult<std::string> query_session_title(Database& db, std::int64_t id) {
    return db.query_value<std::string>("SELECT title FROM sessions WHERE id = ?1", id);
}

// The pattern needs the word, a space and then anything: "Recording 12" matches, "Recordings" and
// "Team Recording 12" do not. A count of 0 means that the title no longer matches or that the
// session is gone.
TextResult<int> update_automatic_title(Database& db, std::int64_t id, std::string_view title) {
    return db.execute(
        "UPDATE sessions SET title = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2 AND title LIKE 'Recording %'",
        title, id);
}

}  // namespace quorvane::db
