// The program's command table as the shell reaches it.
#include <gtest/gtest.h>

#include <set>

#include "core/app_fixture.hpp"

namespace quorvane {
namespace {

// Every command the pages may call.
const std::set<std::string> kPageCommands = {
    "get_sessions", "rename_session", "delete_session", "get_session_audio_path", "delete_session_audio",
    "get_setting", "get_settings", "update_setting", "reload_global_shortcut", "get_setup_status",
    "complete_setup", "check_permissions", "request_permission", "log_from_frontend", "get_log_directory",
    "open_log_directory", "is_dev_mode", "get_audio_devices", "start_mic_test", "stop_mic_test",
    "start_recording", "stop_recording", "pause_recording", "resume_recording", "cancel_recording",
    "get_recording_status", "transcribe_session", "get_transcript", "get_models", "get_models_by_type",
    "download_model", "delete_model", "select_model", "download_llama_server", "generate_summary",
    "get_summaries", "delete_summary", "get_templates", "create_template", "update_template",
    "delete_template", "reset_default_templates", "start_api_server", "stop_api_server", "get_api_status",
    "get_api_tokens", "regenerate_api_token", "revoke_api_token", "delete_api_token",
};

// Checks both directions. A command registered in the table but missing from the page list fails
// the first loop, so a new command must be added to the list as well. The second loop demands only
// the names it spells out; the other page commands may be absent from the table without failing
// here.
TEST(Dispatcher, TableHoldsOnlyPageCommands) {
    auto names = commands::command_names();
    for (const auto& name : names) EXPECT_TRUE(kPageCommands.contains(name)) << name;
    // The shell's own commands, but for the shortcut reload that the desktop shell adds.
    for (const char* name : {"get_sessions", "rename_session", "delete_session", "get_session_audio_path",
                             "delete_session_audio", "get_setting", "get_settings", "update_setting",
                             "get_setup_status", "complete_setup", "check_permissions", "request_permission",
                             "log_from_frontend", "get_log_directory", "open_log_directory", "is_dev_mode"})
        EXPECT_TRUE(std::ranges::contains(names, name)) << name;
}

// Gives the command tests a suite name of their own on top of the database fixture.
class DispatcherCalls : public test::AppTest {};

// The arguments carry the keys that get_setting and update_setting bind, so a near miss such as
// "get_settin" can be refused only because of its name.
TEST_F(DispatcherCalls, UnknownNamesAreNotFoundAndRunNothing) {
    for (const char* name : {"Get_setting", "get_setting ", "get_settin", "plugin:event|emit", ""}) {
        auto r = call(name, {{"key", "k"}, {"value", "v"}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error(), std::format("Command {} not found", name));
    }
}

// The snake_case spelling session_id is not taken as another form of sessionId: it is an ignored
// extra key, and the required one still counts as missing.
TEST_F(DispatcherCalls, RequiredKeysByTheirCamelCaseNames) {
    EXPECT_EQ(call("get_setting").error(),
              "invalid args `key` for command `get_setting`: command get_setting missing required key key");
    EXPECT_EQ(call("get_session_audio_path", {{"session_id", 1}}).error(),
              "invalid args `sessionId` for command `get_session_audio_path`: command get_session_audio_path missing "
              "required key sessionId");
}

// The 32 calls write to four keys, k0 to k3, because of i % 4, so eight threads compete for each
// row.
TEST_F(DispatcherCalls, ConcurrentCallsOnTheDatabaseAllSucceed) {
    std::vector<std::future<test::CommandReply>> calls;
    // The async policy is needed for real overlap; the default policy may defer a call until
    // get(), which would run them one by one.
    for (int i = 0; i < 32; ++i)
        calls.push_back(std::async(std::launch::async, [this, i] {
            return call("update_setting", {{"key", std::format("k{}", i % 4)}, {"value", std::to_string(i)}});
        }));
    for (auto& c : calls) EXPECT_TRUE(c.get().ok);
    // Eight writes to one key must leave a single row, so the settings grow by exactly four over
    // the seeded defaults. A count of 32 extra rows would mean updates insert instead of
    // replacing.
    EXPECT_EQ(call("get_settings").value.size(), std::size(db::kDefaultSettings) + 4);
}

}  // namespace
}  // namespace quorvane
