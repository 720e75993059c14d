/*
 * Runs the application's start-up steps against a headless application handle and a temporary data
 * folder, then reads back what they left behind: files, database rows, window operations, shortcut
 * registrations and log lines. Tests of a later launch start once to create the database, change
 * settings through a separate connection, and start again on the same folder. Failures are checked
 * at two levels, first as the error returned by start_core and then as the exit code and output of
 * a process that ends itself.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "api/launch.hpp"
#include "db/settings.hpp"
#include "support/free_port.hpp"
#include "support/headless_app_handle.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;
using test::HeadlessAppHandle;
using test::WindowOp;

// Both helpers are strict about their text. is_true accepts the lower-case word and nothing around
// it. parse_port takes one optional plus sign, then digits that must fit 16 bits, so "007" gives 7
// and 65535 passes while 65536 gives no value. Zero is a valid result, distinct from no value.
TEST(StartupHelpers, IsTrueAndParsePort) {
    for (auto [text, expected] : {std::pair{"true", true}, {"True", false}, {"TRUE", false}, {" true", false},
                                  {"true ", false}, {"1", false}, {"", false}})
        EXPECT_EQ(is_true(text), expected) << text;

    const std::pair<const char*, std::optional<std::uint16_t>> ports[] = {
        {"9876", 9876}, {"+9877", 9877}, {"0", 0},    {"65535", 65535}, {"007", 7},
        {"65536", {}},  {"-1", {}},      {"+", {}},   {"", {}},         {" 9876", {}},
        {"9876 ", {}},  {"++1", {}},     {"+-1", {}}, {"abc", {}},      {"12ab", {}},
        {"99999999999999999999", {}}};
    for (const auto& [text, expected] : ports) EXPECT_EQ(parse_port(text), expected) << text;
    EXPECT_EQ(default_shortcut_key(), "CmdOrCtrl+Shift+R");
}

class Startup : public ::testing::Test {
protected:
    test::TempDir dir;
    // Two levels below the temporary folder and not created here, so a first start has to make the
    // parents too. It is built from dir, which must therefore stay declared before it.
    fs::path data = dir.path() / "xdg" / "com.quorvane.app";

    // Start-up sets up logging outside any object the fixture owns, so it is reset here before the
    // next test.
    void TearDown() override { logging::reset(); }

    // Throws on failure because the gtest ASSERT macros return without a value and cannot be used
    // in a function that returns one. The callback hands the new state to the handle, which is how
    // tests reach it through app->state().
    std::shared_ptr<HeadlessAppHandle> start(const fs::path& folder) {
        auto app = std::make_shared<HeadlessAppHandle>(folder);
        auto state =
            run_startup(app, api::api_control(), [&](std::shared_ptr<AppState> s) { app->set_state(std::move(s)); });
        if (!state) throw std::runtime_error(state.error().message);
        return app;
    }

    // Settings changed between two starts.
    void store(const fs::path& folder, std::initializer_list<std::pair<const char*, std::optional<const char*>>> pairs) {
        auto db = db::Database::open(folder);
        // A failed assertion leaves store but not the calling test, which carries on after
        // recording the failure.
        ASSERT_TRUE(db);
        for (auto [key, value] : pairs) {
            // A pair without a value deletes the row, so tests can tell a missing setting from an
            // empty or unrecognised one.
            if (value) ASSERT_TRUE(db::upsert_setting(*db, key, *value));
            else ASSERT_TRUE(db->execute("DELETE FROM settings WHERE key = ?1", key));
        }
    }

    std::int64_t count(const fs::path& folder, std::string_view sql) {
        auto db = db::Database::open(folder);
        return *db->query_value<std::int64_t>(sql);
    }
};

TEST_F(Startup, FirstStartCreatesEverythingAndAsksForSetup) {
    auto app = start(data);
    ASSERT_NE(app->state(), nullptr);
    EXPECT_TRUE(fs::is_directory(data / "logs"));
    EXPECT_TRUE(fs::is_regular_file(data / "quorvane.db"));
    // The mask drops bits outside the rwx set, leaving an exact comparison with mode 0700: group
    // and others get nothing.
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);

    // The empty braces become the default directory_iterator, which marks the end of the range.
    std::vector<fs::path> logs(fs::directory_iterator(data / "logs"), {});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].filename().string().starts_with("quorvane.")) << logs[0];
    std::ifstream log(logs[0]);
    std::string first;
    std::getline(log, first);
    // Compares the end of the line, leaving whatever precedes the level unchecked.
    EXPECT_TRUE(first.ends_with(" INFO quorvane_lib: Quorvane starting — logs at " + (data / "logs").string())) << first;

    EXPECT_EQ(count(data, "SELECT COUNT(*) FROM settings"), 15);
    EXPECT_EQ(count(data, "SELECT COUNT(*) FROM summary_templates"), 4);
    EXPECT_EQ(count(data, "SELECT COUNT(*) FROM models"), 8);

    // The order counts: the setup window is shown and focused before the main one is hidden.
    EXPECT_EQ(app->window_ops(), (std::vector<WindowOp>{{"show", "setup"}, {"focus", "setup"}, {"hide", "main"}}));
    EXPECT_EQ(app->shortcut_registrations(), (std::vector<std::optional<std::string>>{"CmdOrCtrl+Shift+R"}));
}

TEST_F(Startup, OnlyTheExactWordTrueCompletesSetup) {
    // This first start creates the settings table that store writes to.
    start(data);
    for (auto [value, shows_setup] : {std::pair{"true", false}, {"True", true}, {"1", true}, {"false", true}}) {
        store(data, {{"setup_completed", value}});
        auto app = start(data);
        // With setup completed no window operation is recorded at all, yet main is visible: it
        // starts out visible and start-up leaves it alone.
        EXPECT_EQ(!app->window_ops().empty(), shows_setup) << value;
        EXPECT_EQ(*app->is_window_visible("main"), !shows_setup) << value;
        EXPECT_EQ(*app->is_window_visible("setup"), shows_setup) << value;
    }
    // Missing windows are skipped.
    store(data, {{"setup_completed", "false"}});
    // Built by hand instead of through start, because the window has to be gone before start-up
    // runs.
    auto app = std::make_shared<HeadlessAppHandle>(data);
    app->remove_window("setup");
    ASSERT_TRUE(run_startup(app, api::api_control(), [&](auto s) { app->set_state(s); }));
    EXPECT_EQ(app->window_ops(), (std::vector<WindowOp>{{"hide", "main"}}));
}

TEST_F(Startup, ShortcutFollowsItsSettings) {
    start(data);
    struct Case {
        std::optional<const char*> enabled, key;
        std::vector<std::optional<std::string>> registered;
    };
    // A missing enabled setting counts as on, while any stored text other than "true" counts as
    // off. A missing key falls back to the default shortcut.
    const Case cases[] = {
        {"false", "Ctrl+K", {}},
        {"TRUE", "Ctrl+K", {}},
        {"1", "Ctrl+K", {}},
        {std::nullopt, "Ctrl+K", {"Ctrl+K"}},
        {"true", std::nullopt, {"CmdOrCtrl+Shift+R"}},
    };
    for (const auto& c : cases) {
        store(data, {{"global_shortcut_enabled", c.enabled}, {"global_shortcut_key", c.key}});
        EXPECT_EQ(start(data)->shortcut_registrations(), c.registered) << c.enabled.value_or("(missing)");
    }
    // A key that does not parse is logged as stored and not registered.
    for (std::string key : {"", "Ctrl+Hyper+K"}) {
        store(data, {{"global_shortcut_enabled", "true"}, {"global_shortcut_key", key.c_str()}});
        // Created before the start so that it sees the lines start-up writes.
        test::LogCapture log;
        EXPECT_TRUE(start(data)->shortcut_registrations().empty()) << key;
        auto lines = log.messages("quorvane_lib");
        EXPECT_NE(std::ranges::find(lines, "Invalid global shortcut key: " + key), lines.end()) << key;
    }
}

TEST_F(Startup, ApiAutostartPortFromSettings) {
    start(data);
    struct Case {
        std::optional<const char*> enabled, port;
        std::optional<std::uint16_t> expected;
    };
    // Unlike the shortcut, a missing api_enabled means off. Once enabled, a port that parse_port
    // rejects is replaced by 9876: "70000" is over 65535 and " 9000" has a leading space, but
    // "+9877" is used as 9877.
    const Case cases[] = {
        {"false", "9000", {}},       {std::nullopt, "9000", {}}, {"True", "9000", {}},
        {"true", "9000", 9000},      {"true", "+9877", 9877},    {"true", "letters", 9876},
        {"true", "70000", 9876},     {"true", " 9000", 9876},    {"true", "-9000", 9876},
        {"true", std::nullopt, 9876},
    };
    for (const auto& c : cases) {
        store(data, {{"api_enabled", c.enabled}, {"api_port", c.port}});
        // Asks for the port directly from the database instead of starting the application, so the
        // table binds no ports.
        auto db = db::Database::open(data);
        EXPECT_EQ(api_autostart_port(*db), c.expected) << c.enabled.value_or("-") << " " << c.port.value_or("-");
    }

    // With the API on, start-up starts its task and goes on; the task logs the
    // outcome. A port found free just before keeps this from meeting another
    // program's server.
    const std::string port = std::to_string(test::free_loopback_port());
    store(data, {{"api_enabled", "true"}, {"api_port", port.c_str()}});
    test::LogCapture log;
    start(data);
    EXPECT_TRUE(log.wait_for("API server auto-started on port " + port));
    EXPECT_FALSE(log.contains("Failed to auto-start"));
}

TEST_F(Startup, FatalStepsEndWithTheirFixedMessages) {
    struct Case {
        const char* name;
        std::function<std::optional<fs::path>(const fs::path&)> prepare;  // the data folder to use
        const char* message;
    };
    // The cases follow the order of the steps: data folder, log file, database, migrations. Each
    // lets the earlier steps succeed, so the message shows which step failed.
    const Case cases[] = {
        {"no folder", [](const fs::path&) { return std::nullopt; }, "failed to resolve app data dir: "},
        {"logs is a file",
         [](const fs::path& d) {
             fs::create_directories(d);
             std::ofstream(d / "logs") << "x";
             return d;
         },
         "failed to create log file appender: "},
        {"database is a folder",
         [](const fs::path& d) {
             // A directory in the place of the database file cannot be opened as one.
             fs::create_directories(d / "quorvane.db" / "inner");
             return d;
         },
         "failed to open database: "},
        {"schema cannot be brought up to date",
         [](const fs::path& d) {
             // The view takes the name sessions before the migrations run, which makes them fail
             // on a database that opens normally.
             auto db = db::Database::open(d);
             (void)db->execute("CREATE VIEW sessions AS SELECT 1 AS status");
             return d;
         },
         "failed to run migrations: "},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for every case keeps one case's obstacles from failing the next at
        // an earlier step.
        auto folder = c.prepare(dir.path() / std::format("case{}", ++n));
        HeadlessAppHandle app(folder);
        auto started = start_core(app);
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().message.starts_with(c.message)) << started.error().message;
    }
}

TEST_F(Startup, DatabaseFailureEndsTheProgramAfterTheFirstLogLine) {
    // The death test runs this body again in a fresh process, which finds the
    // parent's folder in the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* kFolderVariable = "QV_TEST_DEATH_DATA_DIR";
    const char* inherited = std::getenv(kFolderVariable);
    const fs::path folder = inherited ? fs::path(inherited) : data;
    if (!inherited) {
        fs::create_directories(folder / "quorvane.db" / "inner");
        ::setenv(kFolderVariable, folder.c_str(), 1);
    }
    // The block runs in the child process. If start_core succeeded, the exit with 0 would fail the
    // expected code 1. The text is matched against the child's standard error.
    EXPECT_EXIT(
        {
            HeadlessAppHandle app(folder);
            auto started = start_core(app);
            if (!started) end_program(started.error());
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "failed to open database: Database");
    ::unsetenv(kFolderVariable);
    // Back in the parent, where data is the folder the child used, so this log was written by the
    // child.
    std::vector<fs::path> logs(fs::directory_iterator(data / "logs"), {});
    ASSERT_EQ(logs.size(), 1u);
    std::ifstream log(logs[0]);
    std::string first, second;
    std::getline(log, first);
    std::getline(log, second);
    EXPECT_NE(first.find("Quorvane starting — logs at"), std::string::npos);
    // The error being the second line shows that logging is running before the database is opened,
    // and that the message reaches the file before the process exits.
    EXPECT_NE(second.find("ERROR quorvane_lib: failed to open database: "), std::string::npos) << second;
}

}  // namespace
}  // namespace quorvane::app
