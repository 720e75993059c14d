/*
 * Covers the logger from single lines up to the installed whole: line layout, colour choice, level
 * filters, daily files and observers. Time comes in as a value or through a clock, so the tests
 * pick the timestamps and file dates. The last test joins the parts: install takes over a Config
 * holding a file writer, a message goes to the file and the observer, and reset comes before the
 * file is read. Tests that set environment variables unset them again because the whole process
 * shares them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "logging/log.hpp"
#include "support/temp_dir.hpp"

using namespace quorvane;
using namespace quorvane::logging;
using namespace std::chrono;
namespace fs = std::filesystem;

static system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int us) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + microseconds{us};
}

TEST(LogLine, Format) {
    struct Case {
        Level level;
        system_clock::time_point t;
        std::string target;
        std::string expected;
    };
    // Levels are padded on the left to five characters and fractions with zeros to six digits, so
    // 6 microseconds become .000006.
    const Case cases[] = {
        {Level::Info, at(2026, 1, 2, 3, 4, 5, 6), "quorvane_lib",
         "2026-01-02T03:04:05.000006Z  INFO quorvane_lib: hello"},
        {Level::Warn, at(2026, 12, 31, 23, 59, 59, 999999), "quorvane_lib::db",
         "2026-12-31T23:59:59.999999Z  WARN quorvane_lib::db: hello"},
        {Level::Error, at(2000, 2, 29, 0, 0, 0, 0), "llama_server", "2000-02-29T00:00:00.000000Z ERROR llama_server: hello"},
        {Level::Debug, at(2026, 6, 1, 12, 0, 0, 123456), "frontend", "2026-06-01T12:00:00.123456Z DEBUG frontend: hello"},
        {Level::Trace, at(2026, 6, 1, 12, 0, 0, 500000), "quorvane_lib::audio::recorder",
         "2026-06-01T12:00:00.500000Z TRACE quorvane_lib::audio::recorder: hello"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_line(c.t, c.level, c.target, "hello", false), c.expected);
        auto coloured = format_line(c.t, c.level, c.target, "hello", true);
        EXPECT_NE(coloured, c.expected);
        EXPECT_NE(coloured.find("\x1b["), std::string::npos);
    }
}

TEST(LogLine, NoColorEnvironment) {
    ::unsetenv("NO_COLOR");
    EXPECT_TRUE(colour_from_environment());
    ::setenv("NO_COLOR", "", 1);
    // An empty NO_COLOR counts as unset; a value such as 1 turns colour off.
    EXPECT_TRUE(colour_from_environment());
    ::setenv("NO_COLOR", "1", 1);
    EXPECT_FALSE(colour_from_environment());
    ::unsetenv("NO_COLOR");
}

TEST(LogFilter, ParsesOrFallsBackToInfo) {
    auto info = Filter::info();
    EXPECT_FALSE(info.enabled(Level::Debug, "quorvane_lib"));
    EXPECT_TRUE(info.enabled(Level::Info, "anything"));
    EXPECT_TRUE(info.enabled(Level::Error, "quorvane_lib::db"));

    // The bare level is the default, and the named target overrides it for itself and its `::`
    // children. quorvane_lib::dbx merely shares the letters, so it falls back to warn.
    auto f = Filter::parse("warn,quorvane_lib::db=trace");
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->enabled(Level::Trace, "quorvane_lib::db"));
    EXPECT_TRUE(f->enabled(Level::Trace, "quorvane_lib::db::sessions"));
    EXPECT_FALSE(f->enabled(Level::Info, "quorvane_lib::dbx"));
    EXPECT_FALSE(f->enabled(Level::Info, "quorvane_lib"));
    EXPECT_FALSE(Filter::parse("off")->enabled(Level::Error, "x"));

    // A faulty part rejects the whole text, even after a valid one as in "info,,nope".
    for (const char* bad : {"", "loud", "=debug", "db=", "info,,nope"}) EXPECT_FALSE(Filter::parse(bad)) << bad;

    ::setenv(kFilterVariable, "not a filter!", 1);
    EXPECT_FALSE(Filter::from_environment().enabled(Level::Debug, "quorvane_lib"));
    EXPECT_TRUE(Filter::from_environment().enabled(Level::Info, "quorvane_lib"));
    ::setenv(kFilterVariable, "debug", 1);
    EXPECT_TRUE(Filter::from_environment().enabled(Level::Debug, "quorvane_lib"));
    ::unsetenv(kFilterVariable);
}

static std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DailyFile, SwitchesAtUtcMidnightAndAppends) {
    test::TempDir dir;
    auto now = at(2026, 3, 9, 23, 59, 59, 900000);
    // Captures `now` by reference, so assigning to it moves the writer's time.
    Clock clock = [&] { return now; };
    {
        auto writer = DailyFileWriter::create(dir / "logs", clock);
        ASSERT_TRUE(writer);
        (*writer)->write_line("one");
        now = at(2026, 3, 10, 0, 0, 0, 1);
        (*writer)->write_line("two");
    }
    {
        auto writer = DailyFileWriter::create(dir / "logs", clock);  // a restart on the same day appends
        (*writer)->write_line("three");
    }
    EXPECT_EQ(read_all(dir / "logs/quorvane.2026-03-09.log"), "one\n");
    EXPECT_EQ(read_all(dir / "logs/quorvane.2026-03-10.log"), "two\nthree\n");
}

TEST(DailyFile, KeepsThirteenNewestPlusToday) {
    test::TempDir dir;
    fs::create_directories(dir / "logs");
    for (int i = 1; i <= 20; ++i) {
        std::ofstream(dir / std::format("logs/quorvane.2025-01-{:02}.log", i)) << "old\n";
        std::this_thread::sleep_for(milliseconds(2));  // distinct creation times
    }
    std::ofstream(dir / "logs/notes.txt") << "not a log";
    // The name fits the log pattern, but a folder is neither counted nor removed.
    fs::create_directories(dir / "logs/quorvane.dir.log");
    // Creating the writer prunes old files and opens today's, before a line is written.
    auto writer = DailyFileWriter::create(dir / "logs", [] { return at(2026, 1, 1, 8, 0, 0, 0); });
    ASSERT_TRUE(writer);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "logs")) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names.size(), 16u);  // 13 old + today's + notes.txt + the folder
    EXPECT_EQ(names.front(), "notes.txt");
    // Of 20 files the 13 newest are days 8 to 20, so 08 is the oldest kept and 07 the newest
    // removed.
    EXPECT_TRUE(fs::exists(dir / "logs/quorvane.2025-01-08.log"));
    EXPECT_FALSE(fs::exists(dir / "logs/quorvane.2025-01-07.log"));
    EXPECT_TRUE(fs::exists(dir / "logs/quorvane.2026-01-01.log"));
    EXPECT_TRUE(fs::is_directory(dir / "logs/quorvane.dir.log"));
}

TEST(Logger, WritesBothOutputsAndObservers) {
    test::TempDir dir;
    // Shared by the log lines and the file writer, so the timestamp and the date in the file name
    // agree.
    auto clock = [] { return at(2026, 5, 5, 5, 5, 5, 5); };
    Config config;
    config.colour = true;
    config.to_stdout = false;
    config.clock = clock;
    config.file = std::move(*DailyFileWriter::create(dir / "logs", clock));
    install(std::move(config));
    std::vector<std::string> seen;
    {
        ObserverHandle h([&](Level, std::string_view t, std::string_view m) { seen.push_back(std::format("{}|{}", t, m)); });
        info("quorvane_lib", "Quorvane starting — logs at {}", "/x/logs");
        // The config sets no filter, and the default leaves debug out of both the file and the
        // observer.
        debug("quorvane_lib", "hidden");
    }
    // Ends logging before the file is read, since the writer now belongs to the installed logger.
    reset();
    // Colour is on in the config, yet the line in the file has no escape codes.
    EXPECT_EQ(read_all(dir / "logs/quorvane.2026-05-05.log"),
              "2026-05-05T05:05:05.000005Z  INFO quorvane_lib: Quorvane starting — logs at /x/logs\n");
    EXPECT_EQ(seen, std::vector<std::string>{"quorvane_lib|Quorvane starting — logs at /x/logs"});
}
