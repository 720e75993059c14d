/*
 * Runs the listing, renaming and deleting of sessions through `call` and checks the reply, then
 * reads the tables with SQL to see what was stored. Rows come from add_session, with durations,
 * languages or timestamps adjusted by direct updates. Renaming or deleting an id with no row
 * succeeds and changes nothing, while a wrongly typed id or a missing table gives an error text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/app_fixture.hpp"

namespace quorvane {
namespace {

class SessionCommands : public test::AppTest {};

TEST_F(SessionCommands, ListIsNewestCreatedFirstInEveryStatus) {
    auto empty = call("get_sessions");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(json_text(empty.value), "[]");

    // Ids in the opposite order of the creation times.
    auto later = add_session("Later", "2026-03-02T10:00:00+01:00", "recording_a.wav", "recording");
    // Ids run Later, Earlier, Middle, while the list must come back as Later, Middle, Earlier, so
    // sorting by id in either direction fails the test.
    auto earlier = add_session("Earlier", "2026-03-01T10:00:00+01:00", std::nullopt, "error");
    auto middle = add_session("Middle", "2026-03-01T12:00:00+01:00", std::nullopt, "transcribing");
    exec("UPDATE sessions SET duration_seconds = 12.5, language = 'en' WHERE id = ?1", later);

    auto r = call("get_sessions");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value.size(), 3u);
    EXPECT_EQ(r.value[0]["id"], later);
    EXPECT_EQ(r.value[1]["id"], middle);
    EXPECT_EQ(r.value[2]["id"], earlier);
    // Comparing the whole text fixes the key order and shows created_at keeping its +01:00 offset;
    // the doubled braces are std::format escapes.
    EXPECT_EQ(json_text(r.value[0]),
              std::format(R"({{"id":{},"title":"Later","status":"recording","duration_seconds":12.5,"language":"en",)"
                          R"("audio_file_path":"recording_a.wav","created_at":"2026-03-02T10:00:00+01:00"}})",
                          later));
    EXPECT_EQ(json_text(r.value[2]["duration_seconds"]), "null");
}

TEST_F(SessionCommands, RenameStoresTheTitleAsGivenAndTouchesUpdatedAt) {
    auto id = add_session("Recording Mar 01", "2026-03-01T10:00:00+01:00");
    // An old stamp makes the refresh visible in the text comparison with '2020' below.
    exec("UPDATE sessions SET updated_at = '2000-01-01 00:00:00' WHERE id = ?1", id);
    for (const char* title : {"  Weekly sync  ", ""}) {
        auto r = call("rename_session", {{"id", id}, {"title", title}});
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.value.is_null());
        EXPECT_EQ(value<std::string>("SELECT title FROM sessions WHERE id = ?1", id), title);
    }
    EXPECT_EQ(value<std::int64_t>("SELECT updated_at > '2020' FROM sessions WHERE id = ?1", id), 1);

    EXPECT_TRUE(call("rename_session", {{"id", id + 100}, {"title", "ghost"}}).ok);
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM sessions WHERE title = 'ghost'"), 0);

    // Neither a string of digits nor a float with a whole value is converted to an id.
    for (auto bad : {Json("7"), Json(7.0)}) {
        auto refused = call("rename_session", {{"id", bad}, {"title", "changed"}});
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.error().starts_with("invalid args `id` for command `rename_session`: invalid type: "))
            << refused.error();
    }
    // Still the empty title from the second pass of the loop, so the refused calls wrote nothing.
    EXPECT_EQ(value<std::string>("SELECT title FROM sessions WHERE id = ?1", id), "");
}

TEST_F(SessionCommands, DeleteTakesSegmentsAndSummariesButLeavesTheRecording) {
    auto id = add_session("Doomed", "2026-03-01T10:00:00+01:00", "recording_x.wav", "error");
    auto keep = add_session("Kept", "2026-03-01T11:00:00+01:00");
    // The second session gets the same child rows, so a delete that reached beyond its own id
    // would show.
    for (auto s : {id, keep}) {
        exec("INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES (?1, 0, 10, 'hi')", s);
        exec("INSERT INTO summaries (session_id, template_name, content) VALUES (?1, 'General', 'sum')", s);
    }
    std::filesystem::create_directories(data / "recordings");
    std::ofstream(data / "recordings" / "recording_x.wav") << "RIFF";

    auto r = call("delete_session", {{"id", id}});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM segments WHERE session_id = ?1", id), 0);
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM summaries WHERE session_id = ?1", id), 0);
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM segments WHERE session_id = ?1", keep), 1);
    EXPECT_TRUE(std::filesystem::exists(data / "recordings" / "recording_x.wav"));
    // The row is already gone here, and deleting it again still succeeds.
    EXPECT_TRUE(call("delete_session", {{"id", id}}).ok);
    EXPECT_TRUE(app->events().empty());
}

TEST_F(SessionCommands, DatabaseFailuresAreSqlitesOwnText) {
    exec("DROP TABLE segments");
    exec("DROP TABLE summaries");
    exec("DROP TABLE sessions");
    // SQLite's message arrives without the `Database error: ` prefix that the settings commands
    // add.
    EXPECT_EQ(call("get_sessions").error(), "no such table: sessions");
    EXPECT_EQ(call("rename_session", {{"id", 1}, {"title", "t"}}).error(), "no such table: sessions");
    EXPECT_EQ(call("delete_session", {{"id", 1}}).error(), "no such table: sessions");
}

}  // namespace
}  // namespace quorvane
