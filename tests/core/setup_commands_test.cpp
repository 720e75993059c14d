/*
 * Checks the first-run status and the step that completes it. The status combines the
 * setup_completed setting, the presence of ready models and the permissions, so the tests change
 * one table at a time and read the reply again. Completing setup stores the flag and brings up the
 * main window, and a failed write must leave the window untouched.
 */
#include <gtest/gtest.h>

#include "core/app_fixture.hpp"

namespace quorvane {
namespace {

class SetupCommands : public test::AppTest {};

TEST_F(SetupCommands, FreshStatusHasNothingAndPermissionsUnsupported) {
    auto r = call("get_setup_status");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(json_text(r.value),
              R"({"setup_completed":false,"has_transcription_model":false,"has_summarization_model":false,)"
              R"("permissions":{"microphone":"Unsupported","screen_recording":"Unsupported"}})");
}

TEST_F(SetupCommands, CompletedOnlyForTheExactWord) {
    // The stored text is compared whole: a capital letter, a digit or a trailing blank leaves
    // setup incomplete.
    for (auto [value, completed] :
         {std::pair{"True", false}, {"1", false}, {"true ", false}, {"", false}, {"true", true}}) {
        exec("UPDATE settings SET value = ?1 WHERE key = 'setup_completed'", value);
        EXPECT_EQ(call("get_setup_status").value["setup_completed"], completed) << value;
    }
    exec("DELETE FROM settings WHERE key = 'setup_completed'");
    // A missing row reads as false rather than as an error.
    EXPECT_EQ(call("get_setup_status").value["setup_completed"], false);
}

TEST_F(SetupCommands, OnlyAReadyModelOfTheTypeCounts) {
    auto type_of = [&](const char* t) {
        return value<std::string>("SELECT id FROM models WHERE model_type = ?1 ORDER BY id LIMIT 1", t);
    };
    auto whisper = type_of("transcription");
    auto llm = type_of("summarization");
    for (const char* status : {"downloading", "error", "available"}) {
        exec("UPDATE models SET status = ?1 WHERE id IN (?2, ?3)", status, whisper, llm);
        auto r = call("get_setup_status").value;
        EXPECT_EQ(r["has_transcription_model"], false) << status;
        EXPECT_EQ(r["has_summarization_model"], false) << status;
    }
    // is_selected is cleared to show that a ready model counts without being selected. The other
    // model is still 'available' from the last pass, so its flag stays false.
    exec("UPDATE models SET status = 'ready', is_selected = 0 WHERE id = ?1", whisper);
    auto r = call("get_setup_status").value;
    EXPECT_EQ(r["has_transcription_model"], true);
    EXPECT_EQ(r["has_summarization_model"], false);

    exec("DROP TABLE models");
    EXPECT_EQ(call("get_setup_status").error(), "Database error: no such table: models");
}

TEST_F(SetupCommands, CompleteStoresTheFlagAndBringsUpTheMainWindow) {
    // The second pass finds the flag already set and must still succeed and raise the window,
    // giving two show and focus pairs.
    for (int i = 0; i < 2; ++i) {
        auto r = call("complete_setup");
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.value.is_null());
        EXPECT_EQ(value<std::string>("SELECT value FROM settings WHERE key = 'setup_completed'"), "true");
    }
    EXPECT_EQ(app->window_ops(), (std::vector<test::WindowOp>{
                                     {"show", "main"}, {"focus", "main"}, {"show", "main"}, {"focus", "main"}}));
    EXPECT_EQ(call("get_setup_status").value["setup_completed"], true);

    // Without a main window the call still succeeds.
    app->remove_window("main");
    EXPECT_TRUE(call("complete_setup").ok);
}

TEST_F(SetupCommands, FailuresLeaveTheWindowAlone) {
    exec("DROP TABLE settings");
    EXPECT_EQ(call("complete_setup").error(), "Database error: no such table: settings");
    EXPECT_EQ(call("get_setup_status").error(), "Database error: no such table: settings");
    EXPECT_TRUE(app->window_ops().empty());
    poison_db();
    // The settings table is gone as well, yet the lock error is what comes back, since the lock is
    // needed before a query can run.
    EXPECT_EQ(call("complete_setup").error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(call("get_setup_status").error(), "poisoned lock: another task failed inside");
    EXPECT_TRUE(call("check_permissions").ok);
}

}  // namespace
}  // namespace quorvane
