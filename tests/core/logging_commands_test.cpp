// The logging, developer and permission commands through the real dispatcher.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/command_call.hpp"
#include "support/headless_app_handle.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

using test::call_command;
namespace fs = std::filesystem;

// Needs no database or state: the commands tested here work with just a handle and a data folder.
class LoggingCommands : public ::testing::Test {
protected:
    test::TempDir dir;
    // The folder name holds a space, a semicolon and a command substitution. If the path ever went
    // through a shell it would be split or executed, and a file named pwned would appear.
    fs::path data = dir.path() / "data dir; $(touch pwned)";
    std::shared_ptr<test::HeadlessAppHandle> app = std::make_shared<test::HeadlessAppHandle>(data);
};

// Level names are matched exactly, in lower case. "WARN", "Error", "trace" and the empty string
// are not recognised as levels of their own and are logged as info, so unexpected input still
// leaves a line.
TEST_F(LoggingCommands, FrontendLinesKeepTheirTextAtTheChosenLevel) {
    test::LogCapture log;
    struct Case {
        const char* level;
        std::optional<logging::Level> logged;  // none: dropped by the default filter
    };
    const Case cases[] = {{"error", logging::Level::Error}, {"warn", logging::Level::Warn},
                          {"info", logging::Level::Info},   {"WARN", logging::Level::Info},
                          {"Error", logging::Level::Info},  {"log", logging::Level::Info},
                          {"trace", logging::Level::Info},  {"", logging::Level::Info},
                          {"debug", std::nullopt}};
    for (const auto& c : cases) {
        // The level is part of the message, which makes each message distinct; a search for "page
        // says WARN" cannot find the line for "warn".
        auto message = std::format("page says {}", c.level);
        auto r = call_command(app, "log_from_frontend", Json{{"level", c.level}, {"message", message}});
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.value.is_null());
        auto lines = log.lines();
        auto it = std::ranges::find_if(lines, [&](const auto& l) { return l.message == message; });
        if (c.logged) {
            ASSERT_NE(it, lines.end()) << c.level;
            EXPECT_EQ(it->level, *c.logged) << c.level;
            EXPECT_EQ(it->target, "frontend");
        } else {
            // The command still succeeds for debug; the line is merely filtered out, and the page
            // is not told.
            EXPECT_EQ(it, lines.end()) << c.level;
        }
    }
}

TEST_F(LoggingCommands, FrontendTextCannotForgeLogLinesOrDriveTheTerminal) {
    test::LogCapture log;
    // The explicit length 12 keeps the text after the embedded NUL, where a plain C string would
    // stop after three characters. The last literal is split because the hex escape would
    // otherwise take in the digits of 31.
    const std::pair<std::string, std::string> cases[] = {
        {"ok\r\n2026-01-01T00:00:00.000000Z ERROR quorvane_lib: forged",
         "ok\\r\\n2026-01-01T00:00:00.000000Z ERROR quorvane_lib: forged"},
        {"", ""},
        {"\x1b[2J\x1b]0;title\x07red", "\\x1b[2J\\x1b]0;title\\x07red"},
        {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\tdel\\x7f"},
        {"csi\xc2\x9b" "31m \xc2\xa0 caf\xc3\xa9", "csi\\u{9b}31m \xc2\xa0 caf\xc3\xa9"},
    };
    for (const auto& [message, logged] : cases)
        ASSERT_TRUE(call_command(app, "log_from_frontend", Json{{"level", "info"}, {"message", message}}).ok);
    auto lines = log.lines();
    // One line for each message, the empty one included: a line break inside a message must not
    // start a new entry.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].message, cases[i].second) << i;
}

TEST_F(LoggingCommands, LogDirectoryIsReportedWithoutBeingCreated) {
    auto r = call_command(app, "get_log_directory");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, (data / "logs").string());
    // Asking for the path must leave the disk untouched; only opening the folder creates it.
    EXPECT_FALSE(fs::exists(data / "logs"));

    // Without a data folder both commands fail with the same text, so opening does not fall back
    // to another place.
    auto no_folder = std::make_shared<test::HeadlessAppHandle>(std::nullopt);
    for (const char* command : {"get_log_directory", "open_log_directory"}) {
        auto failed = call_command(no_folder, command);
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.error(), "unknown path");
    }
}

TEST_F(LoggingCommands, OpenLogDirectoryCreatesItAndHandsThePathOverAsOneArgument) {
    // The opener writes its argument count and first argument next to itself.
    auto opener = dir.path() / "opener.sh";
    auto record = dir.path() / "opened.txt";
    {
        // The inner scope closes the script, so its text is fully written before the command tries
        // to start it.
        std::ofstream s(opener);
        // The script writes to a temporary name and then renames it. The test polls for the final
        // name, so it cannot read a half-written record.
        s << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$#\" \"$1\" > \"" << (dir.path() / "opened.tmp").string()
          << "\"\nmv \"" << (dir.path() / "opened.tmp").string() << "\" \"" << record.string() << "\"\n";
    }
    fs::permissions(opener, fs::perms::owner_all);
    app->set_opener(opener.string());

    auto r = call_command(app, "open_log_directory");
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(r.value.is_null());
    EXPECT_TRUE(fs::is_directory(data / "logs"));
    EXPECT_EQ(app->opened_targets(), std::vector<std::string>{(data / "logs").string()});

    // The command may return before the opener has finished, so the record is polled for, at most
    // 1000 times 10 ms, about ten seconds.
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::string count, arg;
    std::getline(in, count);
    std::getline(in, arg);
    // An argument count of 1 proves that the space in the folder name did not split the path.
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, (data / "logs").string());
    // The substitution in the folder name would have created this file in the current directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

    // A second call on the existing folder starts the opener again.
    ASSERT_TRUE(call_command(app, "open_log_directory").ok);
    EXPECT_EQ(app->opened_targets().size(), 2u);
}

// Covers two failing steps, starting the opener and creating the folder. Both return the operating
// system's message with its error number and no added context.
TEST_F(LoggingCommands, OpenLogDirectoryReportsTheSystemsText) {
    app->set_opener((dir.path() / "no-such-opener").string());
    auto r = call_command(app, "open_log_directory");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

    // A file where the data folder should be: the folder cannot be made.
    std::ofstream(dir.path() / "blocker") << "x";
    // Here the data folder is a regular file, so making logs beneath it fails with error 20,
    // before the opener matters.
    auto blocked = std::make_shared<test::HeadlessAppHandle>(dir.path() / "blocker");
    auto failed = call_command(blocked, "open_log_directory");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error(), "Not a directory (os error 20)");
}

TEST_F(LoggingCommands, DevModeAndPermissions) {
    // Used twice: is_dev_mode binds no JSON argument and accepts a bytes payload, while
    // request_permission needs a key and must refuse the same payload.
    auto bytes = core::InvokePayload(std::vector<std::uint8_t>{0x7b, 0x7d});
    auto dev = call_command(app, "is_dev_mode", bytes);
    ASSERT_TRUE(dev.ok);
    EXPECT_EQ(dev.value, false);

    auto perms = call_command(app, "check_permissions");
    ASSERT_TRUE(perms.ok);
    EXPECT_EQ(json_text(perms.value), R"({"microphone":"Unsupported","screen_recording":"Unsupported"})");

    // The type is required but its content is not checked; even an empty string is answered with
    // true.
    for (const char* type : {"microphone", "screen_recording", ""}) {
        auto r = call_command(app, "request_permission", Json{{"permissionType", type}});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.value, true);
    }
    auto refused = call_command(app, "request_permission", bytes);
    EXPECT_EQ(refused.error(),
              "invalid args `permissionType` for command `request_permission`: command request_permission expected a "
              "value for key permissionType but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace quorvane
