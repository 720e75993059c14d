#pragma once
// The sessions table: the session record and list, every change of a session's
// state, the local API's session record, the two reads behind the
// transcription-time estimate, and the one-row lookups other modules run on a
// connection they hold.
//
// A session's status moves "recording" → "completed" (stopped, or mended at
// start-up) → "transcribing" → "completed" or "error"; a recording that cannot
// be kept becomes "error", a cancelled one is deleted. Every change of state
// goes through the operations below. Their failures are SQLite layer texts,
// unwrapped, as the routines that call them hand them on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// A new session in "recording" for the file `audio_file_name` inside
// "recordings"; `created_at` is the local start time. The new row's id.
TextResult<std::int64_t> create_recording_session(Database& db, std::string_view title,
                                                  std::string_view audio_file_name, std::string_view created_at);
// "recording" → "completed" with the kept length; false when the session was
// not recording (a cancel or another stop got there first).
TextResult<bool> complete_recording(Database& db, std::int64_t id, double duration_seconds);
// Deletes a cancelled recording's session; one that is no longer recording stays.
TextResult<void> delete_recording_session(Database& db, std::int64_t id);

TextResult<void> mark_transcribing(Database& db, std::int64_t id);
// "error": a transcription or a recording that failed.
TextResult<void> mark_failed(Database& db, std::int64_t id);
// "completed" with the recognition time.
TextResult<void> complete_transcription(Database& db, std::int64_t id, std::int64_t transcription_duration_ms);
// The detected language; none clears it.
TextResult<void> set_session_language(Database& db, std::int64_t id, const std::optional<std::string>& language);

// Both return the number of rows changed: 0 when no session has that id.
TextResult<int> rename_session(Database& db, std::int64_t id, std::string_view title);
// The recording file is gone: the session keeps its transcript and summaries.
TextResult<void> clear_session_audio(Database& db, std::int64_t id);
// The database removes the session's segments and summaries with it.
TextResult<int> delete_session(Database& db, std::int64_t id);

// What a crash or kill left behind, for the start-up recovery.
struct InterruptedRecording {
    std::int64_t id = 0;
    std::optional<std::string> audio_file_path;
    bool operator==(const InterruptedRecording&) const = default;
};
// Every session still "transcribing" becomes "error"; how many did.
TextResult<int> fail_interrupted_transcriptions(Database& db);
// Every session still "recording", oldest first.
TextResult<std::vector<InterruptedRecording>> list_interrupted_recordings(Database& db);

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
TextResult<SessionResponse> get_session_response(Database& db, std::int64_t id);
// Every session the API can show, newest `created_at` text first: a row that
// does not read is left out, a failing step keeps the rows read so far; only
// a statement that cannot be prepared fails.
TextResult<std::vector<SessionResponse>> list_session_responses(Database& db);
// The id itself when the session exists; no row is "Query returned no rows".
TextResult<std::int64_t> query_session_id(Database& db, std::int64_t id);

// The stored recording length; absent when NULL; a missing session is "Query returned no rows".
Result<std::optional<double>> get_session_duration(Database& db, std::int64_t session_id);
// The mean over sessions of recognition time / recording time; absent when no session qualifies.
Result<std::optional<double>> average_realtime_factor(Database& db);

// A session in use refuses what would break it: while it is being recorded
// its file is written and its row completed at the stop, while it is being
// transcribed its file is read.
inline constexpr std::string_view kSessionRecordingText = "Session is currently recording";
inline constexpr std::string_view kSessionTranscribingText = "Session is currently being transcribed";
// Fails with one of the two texts while the session is recording (or, with
// `transcribing_too`, transcribing); a session that does not exist is not in use.
TextResult<void> refuse_while_in_use(Database& db, std::int64_t id, bool transcribing_too = false);

// One-row lookups: no row is "Query returned no rows".
TextResult<std::string> query_session_status(Database& db, std::int64_t id);
TextResult<std::optional<std::string>> query_session_language(Database& db, std::int64_t id);
TextResult<std::optional<std::string>> query_session_audio_path(Database& db, std::int64_t id);
// The recording's file name where one is required: NULL fails with the layer's column-type text.
TextResult<std::string> query_session_recording_name(Database& db, std::int64_t id);
TextResult<std::string> query_session_title(Database& db, std::int64_t id);
// Sets a generated title while the session still carries its automatic one
// ("Recording ..."), so a title the user gave meanwhile stays; the number of
// rows changed.
TextResult<int> update_automatic_title(Database& db, std::int64_t id, std::string_view title);

}  // namespace quorvane::db
