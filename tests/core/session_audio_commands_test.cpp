/*
 * Checks looking up and deleting a session's recording by comparing the reply with the file on
 * disk, the audio_file_path column and the session-changed events. The fixture makes the
 * recordings folder, write_file puts a file in it, and add_session stores the name that ties a row
 * to that file. `stored` and `changes` then read back what a command left behind. Poisoning the
 * lock comes last in its test because `stored` goes through the same lock.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/app_fixture.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class SessionAudioCommands : public test::AppTest {
protected:
    fs::path recordings = data / "recordings";

    // An ofstream creates a file but not its parent folder, so this has to come before write_file.
    void SetUp() override { fs::create_directories(recordings); }

    fs::path write_file(const fs::path& path) {
        std::ofstream(path) << "RIFF....WAVE";
        return path;
    }
    // The outer dereference takes the query as successful, so the session must exist; nullopt then
    // means the column is NULL.
    std::optional<std::string> stored(std::int64_t id) {
        auto db = state->db.lock();
        return *(*db)->query_value<std::optional<std::string>>("SELECT audio_file_path FROM sessions WHERE id = ?1",
                                                                id);
    }
    std::size_t changes() { return app->events_named("session-changed").size(); }
};

TEST_F(SessionAudioCommands, ExistingRecordingIsServedAndDeleted) {
    auto file = write_file(recordings / "recording_2026-03-01T10-00-00.wav");
    auto id = add_session("s", "2026-03-01T10:00:00+01:00", "recording_2026-03-01T10-00-00.wav");

    auto path = call("get_session_audio_path", {{"sessionId", id}});
    ASSERT_TRUE(path.ok);
    EXPECT_EQ(path.value, file.string());
    EXPECT_TRUE(fs::path(path.value.get<std::string>()).is_absolute());

    // Backdated so that a refresh shows; a stamp set moments ago could equal the new one.
    exec("UPDATE sessions SET updated_at = '2000-01-01 00:00:00' WHERE id = ?1", id);
    auto r = call("delete_session_audio", {{"sessionId", id}});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(stored(id), std::nullopt);
    // Compared as text: '2000-01-01 00:00:00' sorts before '2020' and a current stamp after it, so
    // 1 means the delete rewrote it.
    EXPECT_EQ(value<std::int64_t>("SELECT updated_at > '2020' FROM sessions WHERE id = ?1", id), 1);
    auto events = app->events_named("session-changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json_text(events[0].payload), std::to_string(id));

    // Again: nothing stored, still an event, no update.
    exec("UPDATE sessions SET updated_at = '2000-01-01 00:00:00' WHERE id = ?1", id);
    EXPECT_TRUE(call("delete_session_audio", {{"sessionId", id}}).ok);
    EXPECT_EQ(changes(), 2u);
    EXPECT_EQ(value<std::string>("SELECT updated_at FROM sessions WHERE id = ?1", id), "2000-01-01 00:00:00");
    EXPECT_TRUE(call("get_session_audio_path", {{"sessionId", id}}).value.is_null());
}

TEST_F(SessionAudioCommands, MissingFileGivesNullAndStillClearsTheColumn) {
    auto id = add_session("s", "2026-03-01T10:00:00+01:00", "recording_gone.wav");
    auto path = call("get_session_audio_path", {{"sessionId", id}});
    ASSERT_TRUE(path.ok);
    EXPECT_TRUE(path.value.is_null());
    // A file that is already gone counts as deleted, so the column is cleared and the event goes
    // out as usual.
    ASSERT_TRUE(call("delete_session_audio", {{"sessionId", id}}).ok);
    EXPECT_EQ(stored(id), std::nullopt);
    EXPECT_EQ(changes(), 1u);
}

TEST_F(SessionAudioCommands, UnknownSessionIsNotFound) {
    for (const char* command : {"get_session_audio_path", "delete_session_audio"})
        EXPECT_EQ(call(command, {{"sessionId", 424242}}).error(), "Session not found: Query returned no rows");
    EXPECT_EQ(changes(), 0u);
}

TEST_F(SessionAudioCommands, StoredNamesThatLeaveTheRecordingsFolderAreNeverFollowed) {
    auto victim = write_file(data / "precious.txt");
    auto outside = write_file(dir.path() / "outside.wav");
    // Joining an absolute name to a folder with fs::path drops the folder, `..` climbs out of it,
    // and on Linux a backslash is an ordinary character in a name. Each form gets its own session.
    for (std::string name : {std::string("../precious.txt"), std::string("../../") + outside.filename().string(),
                             outside.string(), std::string(".."), std::string("sub\\..\\precious.txt")}) {
        SCOPED_TRACE(name);
        auto id = add_session("s", "2026-03-01T10:00:00+01:00", name);
        auto path = call("get_session_audio_path", {{"sessionId", id}});
        ASSERT_TRUE(path.ok);
        EXPECT_TRUE(path.value.is_null());
        ASSERT_TRUE(call("delete_session_audio", {{"sessionId", id}}).ok);
        // Refusing to follow the name is no error: the column is cleared although the files it
        // points at stay.
        EXPECT_EQ(stored(id), std::nullopt);
    }
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::exists(outside));
    // The name `..` resolves to the data folder itself, which holds the database.
    EXPECT_TRUE(fs::exists(data / "quorvane.db"));
}

TEST_F(SessionAudioCommands, AFileThatCannotBeRemovedKeepsItsColumnAndSendsNoEvent) {
    // A non-empty folder under the recording's name cannot be removed as a file.
    fs::create_directories(recordings / "stuck.wav");
    write_file(recordings / "stuck.wav" / "inner");
    auto id = add_session("s", "2026-03-01T10:00:00+01:00", "stuck.wav");
    auto r = call("delete_session_audio", {{"sessionId", id}});
    // 39 is ENOTEMPTY on Linux, so the expected text is tied to that platform.
    EXPECT_EQ(r.error(), "Failed to delete audio file: Directory not empty (os error 39)");
    // The column outlives the failed removal, so the row still names the file and the delete can
    // be tried again.
    EXPECT_EQ(stored(id), "stuck.wav");
    EXPECT_EQ(changes(), 0u);
}

// A session being recorded has a file being written and a row completed at the
// stop; one being transcribed has its file being read.
TEST_F(SessionAudioCommands, SessionsInUseRefuseWhatWouldBreakThem) {
    struct Case {
        const char* status;
        const char* command;
        const char* refusal;
    };
    const Case cases[] = {
        {"recording", "delete_session_audio", "Session is currently recording"},
        {"recording", "delete_session", "Session is currently recording"},
        {"recording", "transcribe_session", "Session is currently recording"},
        {"transcribing", "delete_session_audio", "Session is currently being transcribed"},
    };
    for (const auto& c : cases) {
        auto file = write_file(recordings / "in_use.wav");
        auto id = add_session("s", "2026-03-01T10:00:00+01:00", "in_use.wav", c.status);
        // delete_session takes `id` where the other two take `sessionId`; with the wrong key the
        // call would fail on its arguments, not on the status.
        const Json args = std::string_view(c.command) == "delete_session" ? Json{{"id", id}} : Json{{"sessionId", id}};
        EXPECT_EQ(call(c.command, args).error(), c.refusal) << c.command;
        EXPECT_TRUE(fs::exists(file)) << c.command;
        EXPECT_EQ(stored(id), "in_use.wav") << c.command;
        EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE id = ?1", id), c.status) << c.command;
    }
    EXPECT_EQ(changes(), 0u);
}

TEST_F(SessionAudioCommands, UnresolvedDataFolderAndPoisonedLock) {
    auto id = add_session("s", "2026-03-01T10:00:00+01:00", "recording_a.wav");
    // This handle has no data folder but shares the state, so the row is found and the failure
    // comes from the folder alone.
    auto no_folder = std::make_shared<test::HeadlessAppHandle>(std::nullopt);
    no_folder->set_state(state);
    for (const char* command : {"get_session_audio_path", "delete_session_audio"})
        EXPECT_EQ(test::call_command(no_folder, command, Json{{"sessionId", id}}).error(), "unknown path");
    // A folder that cannot be resolved stops the delete before the column is cleared, so the name
    // is not lost.
    EXPECT_EQ(stored(id), "recording_a.wav");

    poison_db();
    for (const char* command : {"get_session_audio_path", "delete_session_audio"})
        EXPECT_EQ(call(command, {{"sessionId", id}}).error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace quorvane
