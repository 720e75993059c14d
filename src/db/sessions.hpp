#pragma once
// The sessions table: the session record and list, the local API's session
// record, the two reads behind the transcription-time estimate, and the
// one-row lookups other modules run on a connection they hold.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "json.hpp"

namespace quorvane::db {

struct Session {
    std::int64_t id = 0;
    std::string title;
    std::string status;  // "recording", "transcribing", "completed", "error"
    std::optional<double> duration_seconds;
    std::optional<std::string> language;
    std::optional<std::string> audio_file_path;  // file name inside "recordings"
    std::string created_at;

    Json to_json() const;
    bool operator==(const Session&) const = default;
};

// Columns: id, title, status, duration_seconds, language, audio_file_path, created_at.
TextResult<Session> row_to_session(const Row& row);

// Every session, newest `created_at` text first (the session list of the pages).
TextResult<std::vector<Session>> list_sessions(Database& db);

// The local API's record of one session; its JSON form is the API's own.
struct SessionResponse {
    std::int64_t id = 0;
    std::string title;
    std::string status;
    std::optional<double> duration_seconds;
    std::optional<std::string> audio_file_path;
    std::optional<std::string> language;
    std::string created_at;
    std::string updated_at;
    bool operator==(const SessionResponse&) const = default;
};

// Columns: id, title, status, duration_seconds, audio_file_path, language, created_at, updated_at.
TextResult<SessionResponse> row_to_session_response(const Row& row);
// Every failure, a missing row included, is (404, "Session not found").
std::expected<SessionResponse, StatusReply> find_session_response(Database& db, std::int64_t id);

// The stored recording length; absent when NULL; a missing session is "Query returned no rows".
Result<std::optional<double>> get_session_duration(Database& db, std::int64_t session_id);
// The mean over sessions of recognition time / recording time; absent when no session qualifies.
Result<std::optional<double>> average_realtime_factor(Database& db);

// One-row lookups: SQLite layer texts, unwrapped; no row is "Query returned no rows".
TextResult<std::string> query_session_status(Database& db, std::int64_t id);
TextResult<std::optional<std::string>> query_session_language(Database& db, std::int64_t id);
TextResult<std::optional<std::string>> query_session_audio_path(Database& db, std::int64_t id);
TextResult<std::string> query_session_title(Database& db, std::int64_t id);
TextResult<std::optional<double>> query_session_duration(Database& db, std::int64_t id);
TextResult<std::optional<double>> query_avg_realtime_factor(Database& db);
// The highest id among sessions in status "recording".
TextResult<std::int64_t> query_latest_recording_session_id(Database& db);

}  // namespace quorvane::db
