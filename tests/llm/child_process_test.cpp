// Child processes, their output readers and the UTF-8 repair of their lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "llm_test_support.hpp"
#include "platform/child_process.hpp"
#include "platform/line_reader.hpp"

using namespace quorvane;
using namespace quorvane::platform;

namespace {

// Copies this process's environment, so programs run with the usual PATH. A stream that a test
// needs piped is set on the returned spec; the others keep ChildSpec's defaults.
ChildSpec spec_for(std::filesystem::path program, std::vector<std::string> arguments = {}) {
    ChildSpec spec;
    spec.program = std::move(program);
    spec.arguments = std::move(arguments);
    spec.environment = current_environment();
    return spec;
}

// Gone, or ended and waiting for its new parent to reap it.
bool has_ended(pid_t pid) {
    // A file that cannot be opened leaves the text empty, which the return below counts as gone.
    std::ifstream stat(std::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The program's name stands in parentheses and may hold blanks or a ')' itself, so the last
    // ')' is the one to trust. The state letter comes two places on: in "12 (sleep) Z" the bracket
    // is at 9 and the Z at 11.
    const auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
}

// Runs a program with its standard output piped and returns what it wrote.
std::string output_of(ChildSpec spec) {
    spec.output = ChildStream::Pipe;
    auto child = ChildProcess::spawn(spec);
    EXPECT_TRUE(child.has_value()) << child.error().message();
    if (!child) return {};
    auto out = child->take_output();
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting. A child that fills the pipe blocks until someone reads, so
    // waiting first could hang.
    for (ssize_t n; (n = ::read(out.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    auto status = child->wait();
    EXPECT_TRUE(status.has_value() && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    return text;
}

// Feeds the bytes through a real pipe and returns the lines the reader handed over. Closing the
// write end gives the reader its end of input, and the list is looked at only after finish().
std::vector<std::string> lines_of(std::string_view bytes) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd write_end(fds[1]);
    std::vector<std::string> lines;
    auto reader = LineReader::start(UniqueFd(fds[0]), [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_TRUE(reader.has_value());
    // The reader is already running here, so it can drain the pipe while this writes.
    EXPECT_EQ(::write(write_end.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    write_end.reset();
    reader->finish();
    return lines;
}

TEST(ChildProcess, StartsOnlyWithItsStandardStreamsAndDefaultSignals) {
    // A descriptor opened without close-on-exec must still not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // dup2 never copies the close-on-exec flag, so 47 would survive a plain exec.
    ASSERT_GE(::dup2(leaked, 47), 0);
    auto fds = output_of(spec_for("/bin/ls", {"-1", "/proc/self/fd"}));
    EXPECT_EQ(fds.find("47"), std::string::npos) << fds;
    // The listing is a column of numbers, so this also proves that all three standard streams are
    // open.
    EXPECT_NE(fds.find("0\n1\n2\n"), std::string::npos) << fds;
    ::close(47);
    ::close(leaked);

    // This program ignores SIGPIPE; its children must not.
    ignore_sigpipe();
    // Only the classic signals 1-31 count: the C library reserves 32 and 33
    // and cannot reset them when the parent's own parent ignored them.
    auto status = output_of(spec_for("/bin/grep", {"^SigIgn", "/proc/self/status"}));
    ASSERT_TRUE(status.starts_with("SigIgn:\t")) << status;
    // Skips the eight characters of "SigIgn:" and the tab, then reads a hexadecimal mask in which
    // signal n is bit n-1. SIGPIPE, 13, would show as 0x1000. The mask 0x7fffffff keeps bits 0 to
    // 30, signals 1 to 31.
    EXPECT_EQ(std::stoull(status.substr(8), nullptr, 16) & 0x7fffffffULL, 0u) << status;
}

// A failed exec must come back as spawn's own error, not as a child that exits with some code, and
// the process forked for it must already be reaped.
TEST(ChildProcess, ReportsAProgramThatCannotStart) {
    auto missing = ChildProcess::spawn(spec_for("/nonexistent/program"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(test::has_no_children());
}

TEST(ChildProcess, KillEndsTheWholeGroupAndLeavesNoZombie) {
    // The child starts a grandchild that would outlive a kill of the child alone.
    auto spec = spec_for("/bin/sh", {"-c", "sleep 300 & echo $!; wait"});
    spec.output = ChildStream::Pipe;
    auto child = ChildProcess::spawn(spec);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    auto out = child->take_output();
    std::string text;
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') text.push_back(c);
    // The shell's `echo $!` printed this number. The loop above stops at the line feed because the
    // shell keeps the pipe open while it waits.
    const pid_t grandchild = std::stoi(text);

    // Two layers: the outer one holds a failed poll, the inner one stays empty while the child
    // runs.
    auto running = child->poll_exit();
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());
    child->kill_and_wait();
    EXPECT_TRUE(test::has_no_children());
    // The grandchild is not ours to wait for. It passes to another parent, which may reap it a
    // little later, so /proc is polled.
    EXPECT_TRUE(test::wait_until([&] { return has_ended(grandchild); })) << "grandchild " << grandchild;
}

TEST(ChildProcess, PollReportsAnExitOnceAndDropReapsARunningChild) {
    auto child = ChildProcess::spawn(spec_for("/bin/true"));
    ASSERT_TRUE(child.has_value());
    // Kept outside the lambda because the exit is reported by one poll only; a later poll gives an
    // error.
    std::optional<int> status;
    ASSERT_TRUE(test::wait_until([&] {
        auto s = child->poll_exit();
        if (s && s->has_value()) status = **s;
        return status.has_value();
    }));
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_FALSE(child->poll_exit().has_value()) << "already reaped";

    {
        // Leaving this block destroys a child with 300 seconds still to sleep, so the destructor
        // has to kill it as well as reap it.
        auto sleeper = ChildProcess::spawn(spec_for("/bin/sleep", {"300"}));
        ASSERT_TRUE(sleeper.has_value());
    }
    EXPECT_TRUE(test::has_no_children());
}

TEST(ChildEnvironment, SetReplacesAndRemoveFilters) {
    // PATHX guards against matching by prefix: setting PATH must leave it alone. The new PATH
    // entry ends up last, since the old one is taken out and not overwritten in place.
    std::vector<std::string> env = {"PATH=/usr/bin", "LLAMA_ARG_HOST=0.0.0.0", "HOME=/root", "PATHX=1"};
    set_environment_variable(env, "PATH", "/models");
    remove_environment_variables(env, [](std::string_view n) { return n.starts_with("LLAMA_ARG_"); });
    EXPECT_EQ(env, (std::vector<std::string>{"HOME=/root", "PATHX=1", "PATH=/models"}));
}

TEST(LineReader, SplitsLinesAsTheyComeAndDeliversTheLastOne) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // Five over the limit, so the line must arrive as a piece of kMaxLine characters and a second
    // one of five, with nothing dropped.
    const std::string long_line(LineReader::kMaxLine + 5, 'y');
    const Case cases[] = {
        {"one\r\ntwo\n", {"one", "two"}},
        {"one\ntail without feed", {"one", "tail without feed"}},
        {"\n\n", {"", ""}},
        {"cr\r\r\n", {"cr\r"}},
        {"\xff\xfe raw\n", {"\xff\xfe raw"}},
        {long_line + "\n", {std::string(LineReader::kMaxLine, 'y'), "yyyyy"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_of(c.bytes), c.lines) << c.bytes.substr(0, 40);
}

// With the write end open no end of input ever comes, so finish() has to take what is already in
// the pipe, hand over the unfinished "partial" as a line and return.
TEST(LineReader, FinishDoesNotWaitForAWriterThatStaysOpen) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd write_end(fds[1]);
    std::vector<std::string> lines;
    auto reader = LineReader::start(UniqueFd(fds[0]), [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(reader.has_value());
    ASSERT_EQ(::write(write_end.get(), "done\npartial", 12), 12);
    reader->finish();  // the write end is still open
    EXPECT_EQ(lines, (std::vector<std::string>{"done", "partial"}));
}

TEST(LineReader, AHandlerThatThrowsLosesOnlyItsLine) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> lines;
    auto reader = LineReader::start(UniqueFd(fds[0]), [&](std::string_view line) {
        // Throws before the line is stored, so "bad" is missing from the list while "two" shows
        // that the reader went on.
        if (line == "bad") throw std::runtime_error("handler failed");
        lines.emplace_back(line);
    });
    ASSERT_TRUE(reader.has_value());
    {
        // The block closes the write end before finish(), so the reader meets a normal end of
        // input.
        UniqueFd write_end(fds[1]);
        ASSERT_EQ(::write(write_end.get(), "one\nbad\ntwo\n", 12), 12);
    }
    reader->finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
