// The seven API control commands through the program's dispatcher, with the
// real server behind them.
#include <gtest/gtest.h>

#include <thread>

#include "api/api_fixture.hpp"
#include "app/startup.hpp"
#include "db/api_tokens.hpp"
#include "db/settings.hpp"
#include "support/log_capture.hpp"
#include "support/wait_until.hpp"

namespace quorvane::test {
namespace {

// Drives the API control commands by name and checks each outcome from several sides: the JSON
// reply, the rows in `settings` and `api_tokens`, the log, and real requests to the reported port.
// The server is started with port 0, so the system picks a free one and a test has to take the
// real port from the reply or the status. Commands and direct SQL work on the same state, which
// lets a test prepare rows, run a command and read back what it wrote.
class ApiCommandsTest : public AppTest {
protected:
    // Runs after a failed ASSERT too, so a server left running does not outlive its test. The
    // result is dropped because some tests end with no server to stop.
    void TearDown() override { (void)api::stop_api_server(app); }
    std::string setting(std::string_view key) {
        // The lock is a temporary released when this statement ends, so a command called next can
        // take it. A key without a value reads as an empty string.
        return db::get_setting_value(**state->db.lock(), key).value().value_or("");
    }
    // Callers pass the result on as the `id` argument of the revoke and delete commands.
    std::int64_t add_token(std::string_view text, bool active) {
        return exec("INSERT INTO api_tokens (token, client_name, is_active) VALUES (?1, 'x', ?2)", text, active);
    }
};

TEST_F(ApiCommandsTest, StatusStartStopAndRestart) {
    EXPECT_EQ(call("get_api_status").value, Json::parse(R"({"enabled":false,"port":null,"token":null})"));

    LogCapture logs;
    auto started = call("start_api_server", {{"port", 0u}});
    ASSERT_TRUE(started.ok) << started.error();
    // Compared as dumped text, so the order of the keys counts too.
    EXPECT_TRUE(started.value.dump().starts_with(R"({"enabled":true,"port":)")) << started.value.dump();
    EXPECT_NE(started.value.dump().find(R"(,"token":"qvtk_)"), std::string::npos) << started.value.dump();
    const auto first_port = started.value["port"].get<std::uint16_t>();
    const auto token = started.value["token"].get<std::string>();
    // The prefix `qvtk_` has 5 characters, which leaves 64 for the rest: 5 + 64 = 69.
    EXPECT_EQ(token.size(), 69u);
    EXPECT_EQ(value<std::string>("SELECT client_name FROM api_tokens WHERE token = ?1", token), "Quorvane");
    EXPECT_EQ(call("get_api_status").value, started.value);
    EXPECT_EQ(curl_get(kHttp1, first_port, "/api/templates", {"Authorization: Bearer " + token}).status, 200);

    // A restart stops the old server before the new one listens, and keeps the token.
    auto restarted = call("start_api_server", {{"port", 0u}});
    ASSERT_TRUE(restarted.ok) << restarted.error();
    EXPECT_EQ(restarted.value["token"], token);
    const auto lines = logs.messages("quorvane_lib::api::server");
    // The first start also logged a listening line. Searching for the stop first skips it, so the
    // entry right after belongs to the restart.
    auto stopped_at = std::ranges::find(lines, "API server stopped");
    ASSERT_NE(stopped_at, lines.end());
    EXPECT_EQ(*(stopped_at + 1), std::format("API server listening on http://127.0.0.1:{}",
                                             restarted.value["port"].get<int>()));
    // Two starts and one row: the second start reused the token instead of inserting another.
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM api_tokens"), 1);

    auto stopped = call("stop_api_server");
    EXPECT_EQ(stopped.value, Json::parse(R"({"enabled":false,"port":null,"token":null})"));
    EXPECT_EQ(setting("api_enabled"), "false");
    EXPECT_EQ(call("get_api_status").value["token"], token) << "the token is reported with no server running";
    EXPECT_FALSE(RawClient(restarted.value["port"].get<std::uint16_t>()).connected());
}

TEST_F(ApiCommandsTest, StopWithoutServerWritesTheSettingAndLogsNothing) {
    // Set to true by hand, so the false read below can only come from the command.
    exec("UPDATE settings SET value = 'true' WHERE key = 'api_enabled'");
    LogCapture logs;
    EXPECT_EQ(call("stop_api_server").value, Json::parse(R"({"enabled":false,"port":null,"token":null})"));
    EXPECT_EQ(setting("api_enabled"), "false");
    EXPECT_FALSE(logs.contains("API server stopped"));
}

TEST_F(ApiCommandsTest, StartKeepsTheLowestActiveTokenOrMakesOne) {
    // Inserted first and inactive, so picking simply the oldest row would give the wrong token.
    add_token("revoked-one", false);
    auto low = add_token("active-low", true);
    add_token("active-high", true);
    auto started = call("start_api_server", {{"port", 0u}});
    EXPECT_EQ(started.value["token"], "active-low");
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM api_tokens"), 3);

    // Revoking the active token: its clients are refused, the next one is reported.
    const auto port = started.value["port"].get<std::uint16_t>();
    EXPECT_EQ(call("revoke_api_token", {{"id", low}}).value, Json(nullptr));
    // The server has been running since before the revocation, so a refusal here shows that it
    // takes effect without a restart.
    EXPECT_EQ(curl_get(kHttp2, port, "/api/templates", {"Authorization: Bearer active-low"}).status, 401);
    EXPECT_EQ(call("get_api_status").value["token"], "active-high");

    // With no active row left, the start has to make a token: three inactive rows stay and one new
    // row joins them.
    exec("UPDATE api_tokens SET is_active = 0");
    auto again = call("start_api_server", {{"port", 0u}});
    const auto made = again.value["token"].get<std::string>();
    EXPECT_TRUE(made.starts_with("qvtk_")) << made;
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM api_tokens WHERE is_active = 0"), 3) << "revoked rows stay";
}

TEST_F(ApiCommandsTest, TokenCommands) {
    add_token("a", true);
    auto b = add_token("b", false);
    auto fresh = call("regenerate_api_token");
    ASSERT_TRUE(fresh.ok) << fresh.error();
    auto tokens = call("get_api_tokens").value;
    // Two rows existed before, one active and one not; regenerating replaced both with a single
    // new one.
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]["token"], fresh.value);
    EXPECT_EQ(tokens[0]["client_name"], "Quorvane");
    EXPECT_EQ(tokens[0]["is_active"], true);

    // Unknown ids change nothing and answer null.
    for (const char* name : {"revoke_api_token", "delete_api_token"}) {
        // `b` was a real row until the regeneration removed it, so its id is now unknown.
        auto r = call(name, {{"id", b}});
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.value, Json(nullptr));
    }
    EXPECT_EQ(call("get_api_tokens").value.size(), 1u);
    auto id = tokens[0]["id"].get<std::int64_t>();
    EXPECT_EQ(call("delete_api_token", {{"id", id}}).value, Json(nullptr));
    EXPECT_EQ(call("get_api_tokens").value, Json::array());
    // A string holding a number is refused, not converted.
    EXPECT_EQ(call("revoke_api_token", {{"id", "1"}}).error(),
              "invalid args `id` for command `revoke_api_token`: invalid type: string \"1\", expected a signed 64-bit "
              "integer");

    // Comes last because the commands after it answer with the lock error.
    poison_db();
    EXPECT_EQ(call("get_api_tokens").error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(call("get_api_status").error(), "poisoned lock: another task failed inside");
}

TEST_F(ApiCommandsTest, StartAndStopRacingEndInAgreement) {
    // Whichever of the two runs last decides; the server and the setting never disagree.
    for (int round = 0; round < 8; ++round) {
        // `std::launch::async` gives each command its own thread; the default policy could defer
        // both and run them one after the other.
        auto start = std::async(std::launch::async, [&] { return call("start_api_server", {{"port", 0u}}); });
        auto stop = std::async(std::launch::async, [&] { return call("stop_api_server"); });
        ASSERT_TRUE(start.get().ok);
        ASSERT_TRUE(stop.get().ok);
        // Read only after both futures are done, so the status is final for this round. A server
        // still running is carried into the next round.
        auto status = call("get_api_status").value;
        const bool running = status["enabled"].get<bool>();
        // If the start ran last, both sides are true; if the stop did, both are false.
        EXPECT_EQ(running, setting("api_enabled") == "true") << round;
        if (running) {
            EXPECT_EQ(curl_get(kHttp1, status["port"].get<std::uint16_t>(), "/api/info").status, 200);
        }
    }
}

TEST_F(ApiCommandsTest, StartupAutostartUsesTheStoredPort) {
    exec("UPDATE settings SET value = 'true' WHERE key = 'api_enabled'");
    exec("UPDATE settings SET value = '0' WHERE key = 'api_port'");
    auto port = app::api_autostart_port(**state->db.lock());
    // Port 0 is a value like any other here: the optional must hold 0, not be empty.
    ASSERT_EQ(port, std::optional<std::uint16_t>(0));
    app::autostart_api_server(app, *port);
    // Polled, so the test does not rely on the server being up when the autostart call returns.
    ASSERT_TRUE(wait_until([&] { return call("get_api_status").value["enabled"] == true; }));
    EXPECT_NE(setting("api_port"), "0") << "the port the system chose is stored for the next start";
}

}  // namespace
}  // namespace quorvane::test
