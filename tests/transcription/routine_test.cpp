// The transcription routine and its commands through the real dispatcher,
// against a real database and the real engine on the generated model.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "app/app_state.hpp"
#include "commands/transcription.hpp"
#include "db/sessions.hpp"
#include "storage/storage_fixture.hpp"
#include "support/command_call.hpp"
#include "support/headless_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "transcription_support.hpp"
#include "wav_builder.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::call_command;

// Relative to the models folder under data: the constructor makes the link under this name, the
// models row stores it, and RefusalsBeforeTheSessionIsTouched writes it back after each case.
constexpr std::string_view kModelFile = "whisper/test-model.bin";

// Gives each test its own data folder, migrated database and headless app, with one selected model
// and audio files kept. The members are public because the case setups in
// RefusalsBeforeTheSessionIsTouched call them through a TranscriptionRoutine&, which protected
// access would refuse from within a derived test class.
class TranscriptionRoutine : public ::testing::Test {
public:
    TranscriptionRoutine() {
        state = std::make_shared<AppState>(test::open_migrated(data));
        app->set_state(state);
        fs::create_directories(data / "recordings");
        fs::create_directories(data / "models" / "whisper");
        // A link, not a copy: ModelFileGoneFromDiskEndsInError can remove it without touching the
        // generated model that the other tests share.
        fs::create_symlink(test::kWhisperTestModel, data / "models" / kModelFile);
        exec("INSERT INTO models (id, model_type, display_name, file_path, download_url, status, is_selected, metadata) "
             "VALUES ('test-whisper', 'transcription', 'Test', ?1, 'https://example.invalid/m.bin', 'ready', 1, ?2)",
             kModelFile, R"({"language":"multi"})");
        // With this row the recordings outlive their transcription.
        // RecordingIsRemovedUnlessAudioFilesAreKept deletes it and sets its own values.
        exec("INSERT INTO settings (key, value) VALUES ('keep_audio_files', 'true')");
    }

    // Binds params to ?1, ?2 and so on, and turns a database error into an exception so that
    // broken setup ends the test. The returned row id means something only after an INSERT;
    // callers running UPDATE, DELETE or DROP ignore it. A throw unwinds through the held lock,
    // which then counts as poisoned for the rest of the test.
    template <class... P>
    std::int64_t exec(std::string_view sql, const P&... params) {
        auto db = state->db.lock().value();
        auto r = db->execute(sql, params...);
        if (!r) throw std::runtime_error(r.error());
        return db->last_insert_rowid();
    }
    // Reads one value, with id bound to ?1, and throws if the query reports an error. It takes the
    // database lock itself for the length of the call.
    template <class T>
    T value(std::string_view sql, std::int64_t id) {
        auto db = state->db.lock().value();
        auto r = db->query_value<T>(sql, id);
        if (!r) throw std::runtime_error(r.error());
        return *r;
    }

    // A completed session whose recording holds two seconds of sound.
    std::int64_t add_session(std::optional<double> duration = 2.0, bool with_file = true) {
        // A duration of nullopt stores NULL. The language starts as 'xx' so that
        // ImposedLanguageStoresNoLanguage can tell a column the routine cleared from one that was
        // empty all along.
        const auto id = exec(
            "INSERT INTO sessions (title, status, duration_seconds, audio_file_path, language, created_at) "
            "VALUES ('Recording 1', 'completed', ?1, ?2, 'xx', '2026-12-17T10:00:00+00:00')",
            duration, std::format("recording_{}.wav", next_file));
        // Without the file, the row still names a recording that does not exist, so the run gets
        // past the early checks and fails when recognition opens the WAV.
        if (with_file) write_recording(data / "recordings" / std::format("recording_{}.wav", next_file));
        // Moves on only after both uses above, so row and file agree: the first session gets
        // recording_1.wav, the second recording_2.wav.
        ++next_file;
        return id;
    }

    static void write_recording(const fs::path& path) {
        std::vector<std::int32_t> frames;
        // 32000 frames at the builder's default 16000 Hz make the two seconds. Each pass pushes
        // one left and one right sample, interleaved as WAV stores them; the tones lie near 79 Hz
        // and 33 Hz, and peaks of 9000 and 4000 fit in 16 bits.
        for (int i = 0; i < 32000; ++i) {
            frames.push_back(static_cast<std::int32_t>(9000 * std::sin(i * 0.031)));
            frames.push_back(static_cast<std::int32_t>(4000 * std::sin(i * 0.013)));
        }
        test::WavBuilder({.channels = 2}).int_samples(frames).write(path);
    }

    // Recognition on a busy machine can take a while: wait as long as the test may run.
    test::CommandReply transcribe(std::int64_t id) {
        return test::call_through(commands::dispatch_command, app, "transcribe_session",
                                  core::InvokePayload(Json{{"sessionId", id}}), std::chrono::seconds(280));
    }

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : app->events()) names.push_back(e.name);
        return names;
    }

    // Call this before transcribing: when audio files are not kept, the run clears audio_file_path
    // and the name can no longer be read from the row.
    fs::path recording_of(std::int64_t id) {
        return data / "recordings" / value<std::string>("SELECT audio_file_path FROM sessions WHERE id = ?1", id);
    }

    // The declaration order matters: data is built from dir, and app from data. Destruction runs
    // the other way, so state and app let go before dir ends.
    test::TempDir dir;
    fs::path data = dir.path() / "data";
    std::shared_ptr<test::HeadlessAppHandle> app = std::make_shared<test::HeadlessAppHandle>(data);
    std::shared_ptr<AppState> state;
    int next_file = 1;
};

TEST_F(TranscriptionRoutine, StoresNewSegmentsAndTellsThePagesInOrder) {
    // The stored duration says 120 seconds although the WAV holds two, so the estimate checked
    // below must come from the row and not from the file.
    const auto id = add_session(120.0);
    // The old segment lies near 1000 seconds, far past the end of the recording, and its text is
    // 'old', so it cannot be mistaken for a fresh result.
    exec("INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES (?1, 999990, 999999, 'old')", id);

    const auto began = std::chrono::steady_clock::now();
    auto reply = transcribe(id);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(reply.ok) << reply.error();
    ASSERT_TRUE(reply.value.is_array());
    ASSERT_FALSE(reply.value.empty());
    for (const auto& s : reply.value) {
        EXPECT_EQ(s["session_id"], id);
        EXPECT_TRUE(s["speaker_label"].is_null());
        EXPECT_TRUE(s["confidence"].is_null());
        EXPECT_NE(s["text"], "old");
        std::vector<std::string> keys;
        for (const auto& [k, v] : s.items()) keys.push_back(k);
        // The comparison covers order as well as names: sorted keys would put confidence first and
        // fail here.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "session_id", "speaker_label", "start_time_ms", "end_time_ms",
                                                  "text", "confidence"}));
    }

    const auto events = app->events();
    // An assertion rather than an expectation, since the lines below index events 0 to 2.
    ASSERT_EQ(event_names(), (std::vector<std::string>{"session-changed", "transcription-estimate", "session-changed"}));
    EXPECT_EQ(json_text(events[0].payload), std::to_string(id));
    // With no past session to measure, the estimate is 0.3 of the audio time: 120 s is 120000 ms,
    // times 0.3 gives 36000.
    EXPECT_EQ(json_text(events[1].payload),
              std::format(R"({{"session_id":{},"estimate_ms":36000.0,"based_on_history":false}})", id));
    EXPECT_EQ(json_text(events[2].payload), std::to_string(id));

    EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE id = ?1", id), "completed");
    // The stored time is the recognition's own: some of the command's time, never none of it.
    const auto stored_ms = value<std::int64_t>("SELECT transcription_duration_ms FROM sessions WHERE id = ?1", id);
    EXPECT_GT(stored_ms, 0);
    EXPECT_LE(stored_ms, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    // The model lets the engine detect the language, and the detected code is stored.
    EXPECT_FALSE(value<std::string>("SELECT language FROM sessions WHERE id = ?1", id).empty());
    // Equal counts show that the new segments replaced the old row instead of joining it; the loop
    // above has already checked that 'old' is not in the reply.
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM segments WHERE session_id = ?1", id),
              static_cast<std::int64_t>(reply.value.size()));

    // get_transcript reads the same rows back.
    auto transcript = call_command(app, "get_transcript", Json{{"sessionId", id}});
    ASSERT_TRUE(transcript.ok);
    EXPECT_EQ(transcript.value, reply.value);
}

TEST_F(TranscriptionRoutine, EstimateUsesThePastRecognitionSpeed) {
    // A past session took 0.15 of its audio time to recognise.
    exec("INSERT INTO sessions (title, status, duration_seconds, transcription_duration_ms) "
         "VALUES ('old', 'completed', 100.0, 15000)");
    const auto id = add_session(120.0, /*with_file=*/false);  // fails after the estimate, quickly
    ASSERT_FALSE(transcribe(id).ok);
    auto estimates = app->events_named("transcription-estimate");
    ASSERT_EQ(estimates.size(), 1u);
    // 120000 ms times 0.15 gives 18000, where the default rate would give 36000. The new session
    // has no transcription_duration_ms of its own, so the 'old' row is the one source of history.
    EXPECT_EQ(json_text(estimates[0].payload),
              std::format(R"({{"session_id":{},"estimate_ms":18000.0,"based_on_history":true}})", id));
}

TEST_F(TranscriptionRoutine, RecognitionFailureLeavesErrorAndTheOldTranscript) {
    const auto id = add_session(std::nullopt, /*with_file=*/false);
    // This row must outlive the failed run: old segments may be replaced only once recognition has
    // delivered new ones.
    exec("INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES (?1, 0, 1000, 'kept')", id);

    auto reply = transcribe(id);
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "Transcription failed: Failed to open WAV file: No such file or directory");
    // No duration: no estimate.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"session-changed", "session-changed"}));
    EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE id = ?1", id), "error");
    auto transcript = call_command(app, "get_transcript", Json{{"sessionId", id}});
    ASSERT_EQ(transcript.value.size(), 1u);
    EXPECT_EQ(transcript.value[0]["text"], "kept");
}

TEST_F(TranscriptionRoutine, ModelFileGoneFromDiskEndsInError) {
    // The models row still says 'ready' and names the file, so the run passes the early checks and
    // fails inside recognition. That is why the session ends in 'error', while the model cases in
    // RefusalsBeforeTheSessionIsTouched leave it 'completed'.
    fs::remove(data / "models" / kModelFile);
    const auto id = add_session();
    auto reply = transcribe(id);
    EXPECT_EQ(reply.error(), "Transcription failed: Whisper model not found: " + (data / "models" / kModelFile).string());
    EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE id = ?1", id), "error");
}

TEST_F(TranscriptionRoutine, DatabaseFailureAfterRecognitionDoesNotLeaveTheSessionTranscribing) {
    const auto id = add_session();
    // Recognition can still run, and the failure comes when its segments are stored. The sessions
    // table is intact, so the status can still move to 'error' and the closing session-changed
    // event still goes out.
    exec("DROP TABLE segments");
    auto reply = transcribe(id);
    EXPECT_EQ(reply.error(), "Database error: no such table: segments");
    EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE id = ?1", id), "error");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"session-changed", "transcription-estimate", "session-changed"}));
}

TEST_F(TranscriptionRoutine, RefusalsBeforeTheSessionIsTouched) {
    // Keeps the claim alive after the setup that takes it has returned, so that it still stands
    // when transcribe() runs. It is declared ahead of the table because that setup captures it by
    // reference.
    std::optional<commands::TranscriptionClaim> held;
    struct Case {
        const char* name;
        std::function<std::int64_t(TranscriptionRoutine&)> setup;  // returns the session id to transcribe
        std::string expected;
    };
    // A session whose stored recording name is replaced by `name`.
    auto stored_audio_path = [](std::optional<std::string> name) {
        // Copies name, since the returned lambda runs in the loop below, long after
        // stored_audio_path has returned. The lambda made by after copies sql for the same reason.
        return [name](TranscriptionRoutine& t) {
            auto id = t.add_session();
            t.exec("UPDATE sessions SET audio_file_path = ?1 WHERE id = ?2", name, id);
            return id;
        };
    };
    // A fresh session, once `sql` has changed the model catalogue.
    auto after = [](std::string sql) {
        return [sql](TranscriptionRoutine& t) {
            t.exec(sql);
            return t.add_session();
        };
    };
    // Each expected text is compared whole. A NULL recording name also reads "Session not found",
    // because the failed read of that column is reported under the same prefix as a missing row.
    // The two path cases try to climb out of the recordings and models folders with "..".
    const Case cases[] = {
        {"unknown session", [](auto&) { return std::int64_t{4242}; }, "Session not found: Query returned no rows"},
        {"audio removed", stored_audio_path(std::nullopt),
         "Session not found: Invalid column type Null at index: 0, name: audio_file_path"},
        {"recording name leaves its folder", stored_audio_path("../quorvane.db"),
         "Invalid recording file name: ../quorvane.db"},
        {"no model selected", after("UPDATE models SET is_selected = 0"),
         "No transcription model selected. Please download one in Settings."},
        {"model never downloaded", after("UPDATE models SET file_path = NULL"),
         "Transcription model file not found on disk"},
        {"model path leaves its folder", after("UPDATE models SET file_path = '../../etc/passwd'"),
         "Transcription model file not found on disk"},
        // Another run of the same session holds its claim (an API job, say).
        {"session already being transcribed",
         [&held](TranscriptionRoutine& t) {
             auto id = t.add_session();
             held = commands::claim_transcription(id);
             return id;
         },
         "Session is currently transcribing"},
    };
    for (const auto& c : cases) {
        const auto id = c.setup(*this);
        // Counted after the setup and compared after the call: a refused run must not announce
        // anything to the pages.
        const auto events_before = app->events().size();
        auto reply = transcribe(id);
        EXPECT_EQ(reply.error(), c.expected) << c.name;
        EXPECT_EQ(app->events().size(), events_before) << c.name;
        // 4242 has no row, so value() would throw for it. For the real sessions an unchanged
        // 'completed' shows that the refusal came before the status was written.
        if (id != 4242) {
            EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE id = ?1", id), "completed");
        }
        // Undoes what the case did to the model. Without it, the case after "no model selected"
        // would still find none selected and get that message instead of its own.
        exec("UPDATE models SET is_selected = 1, file_path = ?1", kModelFile);
    }
}

TEST_F(TranscriptionRoutine, ImposedLanguageStoresNoLanguage) {
    // The constructor's metadata says "multi", which leaves detection to the engine. A fixed
    // language means nothing was detected, so the run must replace the session's 'xx' with NULL.
    exec("UPDATE models SET metadata = '{\"language\":\"en\"}'");
    const auto id = add_session();
    ASSERT_TRUE(transcribe(id).ok);
    auto db = state->db.lock().value();
    EXPECT_EQ(db::query_session_language(*db, id).value(), std::nullopt);
}

TEST_F(TranscriptionRoutine, RecordingIsRemovedUnlessAudioFilesAreKept) {
    struct Case {
        std::optional<std::string> keep_audio_files;  // none: no row
        bool kept;
    };
    // "no" removes the recording just as "false" does, while a missing row keeps it like "true":
    // losing the setting must not cost the user a recording.
    const Case cases[] = {{"false", false}, {"no", false}, {std::nullopt, true}, {"true", true}};
    for (const auto& c : cases) {
        // Drops the constructor's row, or that of the previous case, so that the nullopt case
        // really runs without one.
        exec("DELETE FROM settings WHERE key = 'keep_audio_files'");
        if (c.keep_audio_files) exec("INSERT INTO settings (key, value) VALUES ('keep_audio_files', ?1)", *c.keep_audio_files);
        const auto id = add_session();
        const auto file = recording_of(id);
        ASSERT_TRUE(transcribe(id).ok);
        EXPECT_EQ(fs::exists(file), c.kept) << c.keep_audio_files.value_or("(absent)");
        // The lock lasts until the end of this pass and is released before the next exec() takes
        // it.
        auto db = state->db.lock().value();
        // File and stored name must go together: a removed recording leaves no name behind in the
        // row, and a kept one is still named there.
        EXPECT_EQ(db::query_session_audio_path(*db, id).value().has_value(), c.kept);
    }
}

TEST_F(TranscriptionRoutine, TranscriptOfAnUnknownSessionIsEmpty) {
    // No session 999 was added. Unlike transcribe_session, get_transcript does not report an
    // unknown session: it succeeds with an empty array.
    auto reply = call_command(app, "get_transcript", Json{{"sessionId", 999}});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, Json::array());
}

TEST_F(TranscriptionRoutine, PoisonedDatabaseLockIsReported) {
    try {
        auto held = state->db.lock().value();
        // The exception unwinds through held, and releasing the lock that way marks it as
        // poisoned. The catch below only keeps the test going.
        throw std::runtime_error("a task failed while holding the database");
    } catch (const std::runtime_error&) {
    }
    // Session 1 does not exist, but the lock error comes before any lookup. The fixture's exec()
    // and value() take the same lock, so they are of no use from here on.
    EXPECT_EQ(transcribe(1).error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(call_command(app, "get_transcript", Json{{"sessionId", 1}}).error(),
              "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace quorvane
