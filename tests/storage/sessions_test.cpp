/*
 * Checks how sessions and their transcript segments are stored, changed and read back, including
 * the records that are written out as JSON. Tests create a session first, since a segment must
 * point to an existing one, then bring rows into the wanted state with raw SQL and call the db
 * functions on the fixture's connection. Segment batches are tested as single transactions that
 * apply fully or not at all. The lifecycle and recovery tests follow the status column, which
 * decides whether a stop, a cancel or a clean-up touches a row.
 */
#include "db/segments.hpp"
#include "db/sessions.hpp"

#include "storage_fixture.hpp"

using namespace quorvane;
using namespace quorvane::test;

namespace {

// The second field stays empty and is read back as a null speaker_label; start and end are in
// milliseconds.
db::NewSegment seg(std::int64_t session, std::int64_t start, std::int64_t end, std::string text,
                   std::optional<double> confidence = std::nullopt) {
    return {session, std::nullopt, start, end, std::move(text), confidence};
}

// Leaves the order as the query returned it, so comparisons also check the sorting by time.
std::vector<std::string> texts(const std::vector<db::Segment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.text);
    return out;
}

}  // namespace

TEST_F(StorageTest, SessionRecordsReadAndWriteJson) {
    // Left as created, to show which fields are null in a new session and that its status is
    // "recording".
    const auto bare = add_session("Recording 10:00", "2026-01-01T10:00:00+01:00");
    const auto full = add_session("Standup", "2026-01-02T09:00:00+01:00");
    // The duration is written as the integer 30 but read as a floating-point number, hence 30.0 in
    // the JSON.
    exec("UPDATE sessions SET duration_seconds = 30, language = 'en', audio_file_path = 'r.wav', status = 'completed' "
         "WHERE id = ?1",
         full);

    auto sessions = db::list_sessions(db);
    ASSERT_TRUE(sessions) << sessions.error();
    ASSERT_EQ(sessions->size(), 2u);
    EXPECT_EQ(sessions->at(0).id, full);  // newest created_at first
    // The doubled braces are std::format escapes for single ones; only {} takes the id.
    EXPECT_EQ(json_text(sessions->at(0).to_json()),
              std::format(R"({{"id":{},"title":"Standup","status":"completed","duration_seconds":30.0,)"
                          R"("language":"en","audio_file_path":"r.wav","created_at":"2026-01-02T09:00:00+01:00"}})",
                          full));
    EXPECT_EQ(json_text(sessions->at(1).to_json()),
              std::format(R"({{"id":{},"title":"Recording 10:00","status":"recording","duration_seconds":null,)"
                          R"("language":null,"audio_file_path":null,"created_at":"2026-01-01T10:00:00+01:00"}})",
                          bare));
    EXPECT_EQ(json_text(json_array_of(std::vector<db::Session>{})), "[]");

}

TEST_F(StorageTest, SessionListFailsOnTheFirstUnreadableRow) {
    add_session("a", "2026-01-01");
    const auto bad = add_session("b", "2026-01-02");
    // SQLite keeps text that it cannot convert to a number, so the write succeeds and the fault
    // shows only when the row is read.
    exec("UPDATE sessions SET duration_seconds = 'long' WHERE id = ?1", bad);
    auto sessions = db::list_sessions(db);
    ASSERT_FALSE(sessions);
    // The readable session "a" is not returned as a partial list. Columns count from 0, so
    // duration_seconds, the fourth, is index 3. The error is bare text, without the "Database
    // error:" prefix that the segment functions give.
    EXPECT_EQ(sessions.error(), "Invalid column type Text at index: 3, name: duration_seconds");
}

TEST_F(StorageTest, SegmentBatchesInsertAndReplace) {
    const auto session = add_session();
    ASSERT_TRUE(db::insert_segments(db, {}));  // empty batch: BEGIN and COMMIT only
    EXPECT_FALSE(db.in_transaction());

    // Given out of time order and with two entries for 1000 to 2000. The later entry replaces the
    // earlier one within the same batch, so four inputs leave three rows, sorted by start time.
    const std::vector<db::NewSegment> first = {seg(session, 2000, 3000, "third"), seg(session, 0, 1000, "first", 0.5),
                                               seg(session, 1000, 2000, "second"),
                                               seg(session, 1000, 2000, "second again")};
    ASSERT_TRUE(db::insert_segments(db, first));
    auto stored = db::list_segments(db, session).value();
    EXPECT_EQ(texts(stored), (std::vector<std::string>{"first", "second again", "third"}));
    EXPECT_EQ(json_text(stored[0].to_json()),
              std::format(R"({{"id":{},"session_id":{},"speaker_label":null,"start_time_ms":0,"end_time_ms":1000,)"
                          R"("text":"first","confidence":0.5}})",
                          stored[0].id, session));

    // A stored row with the same session, start and end is replaced by a new row.
    const auto old_id = stored[2].id;
    ASSERT_TRUE(db::insert_segments(db, std::vector{seg(session, 2000, 3000, "third, redone")}));
    stored = db::list_segments(db, session).value();
    EXPECT_EQ(texts(stored), (std::vector<std::string>{"first", "second again", "third, redone"}));
    // The replacement gets a higher id, so a segment id must not be kept across a repeated insert
    // of the same time range.
    EXPECT_GT(stored[2].id, old_id);

    // An unknown session gives an empty list, not an error.
    EXPECT_TRUE(db::list_segments(db, 12345).value().empty());
}

TEST_F(StorageTest, FailedSegmentBatchLeavesNothing) {
    const auto session = add_session();
    // Session 999 does not exist, so the third insert breaks the foreign key after two good rows
    // have already gone in; those two must be undone as well.
    const std::vector<db::NewSegment> batch = {seg(session, 0, 1, "a"), seg(session, 1, 2, "b"), seg(999, 2, 3, "c"),
                                               seg(session, 3, 4, "d")};
    auto r = db::insert_segments(db, batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Database error: FOREIGN KEY constraint failed");
    // The failed batch has to end its transaction itself, or the next batch could not begin one on
    // this connection.
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM segments"), 0);

    // The connection is usable afterwards.
    ASSERT_TRUE(db::insert_segments(db, std::vector{seg(session, 0, 1, "a")}));
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM segments"), 1);
}

TEST_F(StorageTest, ReplacingSegmentsIsAllOrNothing) {
    const auto session = add_session();
    const auto other = add_session();
    ASSERT_TRUE(db::insert_segments(db, std::vector{seg(session, 0, 1, "old"), seg(other, 0, 1, "other")}));

    // A batch that fails half way keeps the old transcript.
    auto failed = db::replace_segments(db, session, std::vector{seg(session, 0, 5, "new"), seg(999, 5, 6, "x")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Database error: FOREIGN KEY constraint failed");
    // The old rows are removed in the same transaction as the inserts, so the failure on session
    // 999 brings "old" back and drops "new".
    EXPECT_EQ(value<std::string>("SELECT group_concat(text) FROM segments WHERE session_id = ?1", session), "old");

    // The new ranges, 0 to 5 and 5 to 6, differ from the old 0 to 1, so a plain insert would have
    // left "old" in place; its absence below proves the removal.
    ASSERT_TRUE(db::replace_segments(db, session, std::vector{seg(session, 0, 5, "new"), seg(session, 5, 6, "more")}));
    EXPECT_EQ(value<std::string>("SELECT group_concat(text) FROM segments WHERE session_id = ?1", session), "new,more");
    EXPECT_EQ(value<std::string>("SELECT group_concat(text) FROM segments WHERE session_id = ?1", other), "other");
}

TEST_F(StorageTest, DurationAndRealtimeFactor) {
    const auto no_duration = add_session();
    // A session without a duration gives nullopt, while a session that does not exist is an error.
    EXPECT_EQ(db::get_session_duration(db, no_duration).value(), std::nullopt);
    auto missing = db::get_session_duration(db, 999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Database error: Query returned no rows");

    // With nothing measured the average is absent rather than 0, which would read as infinitely
    // fast.
    EXPECT_EQ(db::average_realtime_factor(db).value(), std::nullopt);
    const auto measured = add_session();
    // 15000 ms of recognition for 60 s of audio is 15 / 60 = 0.25.
    exec("UPDATE sessions SET duration_seconds = 60, transcription_duration_ms = 15000 WHERE id = ?1", measured);
    exec("UPDATE sessions SET transcription_duration_ms = 500 WHERE id = ?1", no_duration);  // NULL duration
    const auto zero = add_session();
    // A zero duration has to be left out of the average, as it would be the divisor.
    exec("UPDATE sessions SET duration_seconds = 0, transcription_duration_ms = 500 WHERE id = ?1", zero);
    add_session();  // duration, no recognition time
    // Matches only the session just added, because the other three have a recognition time by now.
    exec("UPDATE sessions SET duration_seconds = 10 WHERE transcription_duration_ms IS NULL");
    EXPECT_EQ(db::get_session_duration(db, measured).value(), 60.0);
    EXPECT_EQ(db::average_realtime_factor(db).value(), 0.25);

    const auto fast = add_session();
    exec("UPDATE sessions SET duration_seconds = 10, transcription_duration_ms = 1000 WHERE id = ?1", fast);
    // The new ratio is 1 / 10 = 0.1, and (0.25 + 0.1) / 2 = 0.175. Dividing the totals instead
    // would give 16 / 70, about 0.229.
    EXPECT_DOUBLE_EQ(db::average_realtime_factor(db).value().value(), 0.175);  // mean of ratios
}

TEST_F(StorageTest, SessionLookups) {
    const auto first = add_session("One");
    const auto second = add_session("Two");
    add_session("Three");
    // The rows are given different values, so a lookup that ignored its id would return the wrong
    // one.
    exec("UPDATE sessions SET status = 'completed' WHERE id <> ?1", second);
    exec("UPDATE sessions SET status = 'recording', language = 'de', audio_file_path = 'a.wav' WHERE id = ?1", first);

    EXPECT_EQ(db::query_session_status(db, first).value(), "recording");
    EXPECT_EQ(db::query_session_language(db, first).value(), "de");
    EXPECT_EQ(db::query_session_language(db, second).value(), std::nullopt);
    EXPECT_EQ(db::query_session_audio_path(db, first).value(), "a.wav");
    EXPECT_EQ(db::query_session_audio_path(db, second).value(), std::nullopt);
    // A missing row is an error, unlike the NULL path above, which is a valid empty answer.
    EXPECT_EQ(db::query_session_audio_path(db, 999).error(), "Query returned no rows");
    // Read as required text, a NULL file name names its column.
    EXPECT_EQ(db::query_session_recording_name(db, first).value(), "a.wav");
    EXPECT_EQ(db::query_session_recording_name(db, second).error(),
              "Invalid column type Null at index: 0, name: audio_file_path");
    EXPECT_EQ(db::query_session_recording_name(db, 999).error(), "Query returned no rows");
}

// Each change of state applies only from the states it is meant for.
TEST_F(StorageTest, SessionLifecycle) {
    auto status = [&](std::int64_t id) { return *db::query_session_status(db, id); };
    auto count = [&] { return value<std::int64_t>("SELECT COUNT(*) FROM sessions"); };

    auto id = db::create_recording_session(db, "Recording 10:00", "recording_a.wav", "2026-01-01T10:00:00+01:00");
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(db::list_sessions(db).value().at(0),
              (db::Session{*id, "Recording 10:00", "recording", std::nullopt, std::nullopt, "recording_a.wav",
                           "2026-01-01T10:00:00+01:00"}));
    // The returned flag tells whether a row was changed, which happens only while the session is
    // still recording.
    EXPECT_EQ(db::complete_recording(db, *id, 2.5).value(), true);
    EXPECT_EQ(db::get_session_duration(db, *id).value(), 2.5);
    // A second stop or a late cancel finds nothing to do.
    EXPECT_EQ(db::complete_recording(db, *id, 9.0).value(), false);
    // Reports success although it removes nothing, so the status and duration are read again to
    // prove that the row is still there.
    ASSERT_TRUE(db::delete_recording_session(db, *id));
    EXPECT_EQ(status(*id), "completed");
    EXPECT_EQ(db::get_session_duration(db, *id).value(), 2.5);

    ASSERT_TRUE(db::mark_transcribing(db, *id));
    EXPECT_EQ(status(*id), "transcribing");
    // Returns the session to "completed" and stores the recognition time that the realtime factor
    // is computed from.
    ASSERT_TRUE(db::complete_transcription(db, *id, 750));
    ASSERT_TRUE(db::set_session_language(db, *id, "en"));
    EXPECT_EQ(status(*id), "completed");
    EXPECT_EQ(value<std::int64_t>("SELECT transcription_duration_ms FROM sessions WHERE id = ?1", *id), 750);
    EXPECT_EQ(db::query_session_language(db, *id).value(), "en");
    ASSERT_TRUE(db::mark_failed(db, *id));
    EXPECT_EQ(status(*id), "error");

    ASSERT_TRUE(db::rename_session(db, *id, "Planning"));
    // Only the file name is cleared; the session and its title stay.
    ASSERT_TRUE(db::clear_session_audio(db, *id));
    EXPECT_EQ(db::list_sessions(db).value().at(0).title, "Planning");
    EXPECT_EQ(db::query_session_audio_path(db, *id).value(), std::nullopt);

    // A cancel removes a session only while it records.
    auto cancelled = db::create_recording_session(db, "Recording 11:00", "recording_b.wav", "2026-01-01T11:00:00+01:00");
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(db::delete_recording_session(db, *cancelled));
    EXPECT_EQ(count(), 1);
    // Unlike the cancel, this removes a session whatever happened to it before; here its status is
    // "error".
    ASSERT_TRUE(db::delete_session(db, *id));
    EXPECT_EQ(count(), 0);
}

TEST_F(StorageTest, InterruptedSessionsForTheRecovery) {
    const auto transcribing = add_session("a");
    const auto left_with_file = add_session("b");
    const auto left_without = add_session("c");
    const auto done = add_session("d");
    exec("UPDATE sessions SET status = 'transcribing' WHERE id = ?1", transcribing);
    exec("UPDATE sessions SET status = 'recording', audio_file_path = 'r.wav' WHERE id = ?1", left_with_file);
    exec("UPDATE sessions SET status = 'recording' WHERE id = ?1", left_without);
    exec("UPDATE sessions SET status = 'completed' WHERE id = ?1", done);

    // Recordings are listed even when no file name was stored, so the caller has to handle an
    // empty path.
    EXPECT_EQ(db::list_interrupted_recordings(db).value(),
              (std::vector<db::InterruptedRecording>{{left_with_file, "r.wav"}, {left_without, std::nullopt}}));
    // The result is the number of rows changed. One means that the two unfinished recordings were
    // not touched, and a repeated call finds nothing left to do.
    EXPECT_EQ(db::fail_interrupted_transcriptions(db).value(), 1);
    EXPECT_EQ(*db::query_session_status(db, transcribing), "error");
    EXPECT_EQ(db::fail_interrupted_transcriptions(db).value(), 0);
    EXPECT_EQ(*db::query_session_status(db, done), "completed");
}

TEST_F(StorageTest, SessionRecordForTheLocalApi) {
    const auto id = add_session("Planning", "2026-03-01T08:00:00+00:00");
    // A fixed updated_at lets the whole record be compared exactly.
    exec("UPDATE sessions SET duration_seconds = 12, updated_at = '2026-03-01 08:05:00' WHERE id = ?1", id);
    auto found = db::get_session_response(db, id);
    ASSERT_TRUE(found);
    // Both times come back as the stored text, each in its own format, with no conversion.
    EXPECT_EQ(*found, (db::SessionResponse{id, "Planning", "recording", 12.0, std::nullopt, std::nullopt,
                                           "2026-03-01T08:00:00+00:00", "2026-03-01 08:05:00"}));
    EXPECT_EQ(db::get_session_response(db, 999).error(), "Query returned no rows");
}
