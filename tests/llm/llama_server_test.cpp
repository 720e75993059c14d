// The server manager against the real llama-server on a generated model, and
// against a stand-in only where the real program cannot give the case.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <regex>

#include "llm_test_support.hpp"
#include "platform/http_client.hpp"
#include "summarization/llama_server.hpp"
#include "summarization/server_readiness.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace quorvane;
using namespace quorvane::summarization;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::count_starting;

namespace {

// Reads a /proc file whose entries each end in a zero byte, such as cmdline or environ. "a\0b\0"
// gives "a" and "b", and an empty entry is kept as an empty string. A file that is empty or cannot
// be read gives an empty list.
std::vector<std::string> proc_entries(pid_t pid, const char* file) {
    std::ifstream in(std::format("/proc/{}/{}", pid, file), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> out;
    for (std::size_t start = 0; start < all.size();) {
        auto end = all.find('\0', start);
        // A last entry without its zero byte runs to the end of the text; the next start then lies
        // past the end and the loop stops.
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// An empty key sends no Authorization header at all. A refusal such as 401 is still a response and
// is returned for the test to judge; only a failed transfer is recorded as a test failure, and
// then an empty response comes back.
platform::HttpResponse get(std::uint16_t port, const std::string& path, const std::string& key = {}) {
    platform::HttpClient client;
    platform::HttpRequest request;
    request.url = std::format("http://127.0.0.1:{}{}", port, path);
    if (!key.empty()) request.headers.push_back({"Authorization", "Bearer " + key});
    auto response = client.send(request);
    EXPECT_TRUE(response.has_value()) << response.error().message;
    return response ? *response : platform::HttpResponse{};
}

void write_file(const fs::path& path, std::string_view text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a child can open it.
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets a fresh folder and its own log capture. Servers are locals of the test bodies, so
// they are destroyed, and their children stopped, while the folder and the capture still exist.
class LlamaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing fixture gives
        // this one message and not a string of later ones.
        ASSERT_TRUE(fs::exists(test::tiny_llama_model())) << "fixture missing: run the generate_fixtures test";
        // A model folder with a blank in its name, and no program in it: the
        // installed llama-server on PATH serves.
        models = dir / "my models";
        fs::create_directories(models);
        model = models / "tiny llama.gguf";
        fs::copy_file(test::tiny_llama_model(), model);
    }

    // A folder holding the stand-in under the program's name.
    fs::path standin_bin() {
        auto bin = dir / "standin-bin";
        fs::create_directories(bin);
        // The link carries the name llama-server because the manager looks for a program of that
        // name in the folder it is given.
        fs::create_symlink(test::standin_server(), bin / "llama-server");
        return bin;
    }

    test::TempDir dir;
    fs::path models;
    fs::path model;
    test::LogCapture log;
};

// Follows one manager through its whole life. The steps build on each other: the reuse needs the
// first child still running, the restart compares its pid and key with the first ones, and the
// stop is checked against the second.
TEST_F(LlamaServerTest, StartsServesReusesRestartsAndStops) {
    test::GuardedServer guarded;
    ServerInfo first;
    pid_t first_pid;
    {
        // Each lock is held for its block only. The readiness wait further down checks the child
        // through the same guarded server, so the lock has to be free by then.
        auto server = guarded.lock();
        auto info = (*server)->start(model, models, 512);
        ASSERT_TRUE(info.has_value()) << info.error().text();
        first = *info;
        first_pid = *(*server)->pid();
    }
    EXPECT_TRUE(first.started);
    EXPECT_GE(first.port, 10000);
    EXPECT_LE(first.port, 59999);
    // Thirty-two lowercase hexadecimal digits.
    EXPECT_TRUE(std::regex_match(first.api_key, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(count_starting(log, kServerLogTarget,
                                 std::format("Starting llama-server on port {} with model {} (ctx_size=512)",
                                             first.port, model.string())),
              1);

    // The key travels in the environment, never on the command line; the
    // model path with its blanks is one argument.
    const std::vector<std::string> expected_args = {"--model", model.string(), "--port", std::to_string(first.port),
                                                    "--n-gpu-layers", "99", "--ctx-size", "512", "--flash-attn", "on"};
    // The spawn returns while the kernel is still setting the new program up.
    std::vector<std::string> cmdline;
    // The lambda keeps its last reading in cmdline, so the entries checked below are the ones that
    // ended the wait. The list must not be empty, or begin() + 1 would be out of range.
    ASSERT_TRUE(test::wait_until([&] { return !(cmdline = proc_entries(first_pid, "cmdline")).empty(); }));
    // Leaves out the first entry, the program's own name, which depends on where llama-server is
    // installed.
    EXPECT_EQ(std::vector<std::string>(cmdline.begin() + 1, cmdline.end()), expected_args);
    auto environment = proc_entries(first_pid, "environ");
    EXPECT_NE(std::ranges::find(environment, "LLAMA_API_KEY=" + first.api_key), environment.end());
    // The child's PATH is the folder passed to start(), even though the program itself was found
    // through this process's PATH.
    EXPECT_NE(std::ranges::find(environment, "PATH=" + models.string()), environment.end());

    // The coroutine form of the wait, as the task runtime runs it.
    boost::asio::io_context io;
    auto waited = boost::asio::co_spawn(
        io, async_wait_for_server_ready(running_check(guarded), first.port, first.api_key), boost::asio::use_future);
    // co_spawn only queues the coroutine; run() carries it out on this thread and returns when it
    // is done. Calling get() before run() would block for good.
    io.run();
    auto ready = waited.get();
    ASSERT_TRUE(ready.has_value()) << ready.error().text();
    EXPECT_EQ(count_starting(log, kServerLogTarget, std::format("llama-server is ready on port {}", first.port)), 1);
    EXPECT_FALSE(log.messages(kChildOutputLogTarget).empty()) << "the child's error output reaches the log";

    // A streamed chat completion with the key; refused without it.
    platform::HttpRequest chat;
    chat.method = "POST";
    chat.url = std::format("http://127.0.0.1:{}/v1/chat/completions", first.port);
    chat.headers = {{"Authorization", "Bearer " + first.api_key}, {"Content-Type", "application/json"}};
    chat.body = R"({"max_tokens":8,"messages":[{"content":"Summarize.","role":"system"},)"
                R"({"content":"we agreed the next meeting","role":"user"}],"stream":true,"temperature":0.2})";
    std::string events;
    int chunks = 0;
    platform::HttpClient client;
    // Chunks may break anywhere in an event, so the text is gathered and searched only after the
    // stream ends. Returning true keeps the transfer going.
    auto head = client.stream(chat, [&](const platform::HttpHead& h, std::string_view chunk) {
        EXPECT_EQ(h.status, 200);
        events.append(chunk);
        ++chunks;
        return true;
    });
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->status, 200);
    ASSERT_NE(head->header("content-type"), nullptr);
    EXPECT_TRUE(head->header("Content-Type")->starts_with("text/event-stream"));
    EXPECT_TRUE(events.starts_with("data: {")) << events;
    EXPECT_NE(events.find("\"delta\""), std::string::npos);
    EXPECT_NE(events.find("data: [DONE]"), std::string::npos);
    EXPECT_GE(chunks, 1);

    // Drops the Authorization header, which has to be the first in the list for this to work; the
    // rest of the request stays the same.
    chat.headers.erase(chat.headers.begin());
    auto refused = client.send(chat);
    ASSERT_TRUE(refused.has_value()) << refused.error().message;
    EXPECT_EQ(refused->head.status, 401);
    EXPECT_EQ(get(first.port, "/v1/models").head.status, 401);

    // Same model and size: the running child is reused, nothing logged.
    {
        auto server = guarded.lock();
        auto again = (*server)->start(model, models, 512);
        ASSERT_TRUE(again.has_value());
        EXPECT_FALSE(again->started);
        EXPECT_EQ(again->port, first.port);
        EXPECT_EQ(again->api_key, first.api_key);
        // The same pid proves that the child was kept, not replaced by one with equal settings.
        EXPECT_EQ((*server)->pid(), first_pid);
    }
    EXPECT_EQ(count_starting(log, kServerLogTarget, "Starting llama-server"), 1);

    // Another context size: the old child is stopped, a new one launched.
    ServerInfo second;
    {
        auto server = guarded.lock();
        auto info = (*server)->start(model, models, 256);
        ASSERT_TRUE(info.has_value()) << info.error().text();
        second = *info;
        EXPECT_NE((*server)->pid(), first_pid);
    }
    EXPECT_TRUE(second.started);
    // Each launch makes its own key, so a key handed out for the old child does not open the new
    // one; the last request to the second server checks just that.
    EXPECT_NE(second.api_key, first.api_key);
    EXPECT_EQ(count_starting(log, kServerLogTarget, std::format("Stopping llama-server (pid {})", first_pid)), 1);
    EXPECT_EQ(count_starting(log, kServerLogTarget, "Starting llama-server"), 2);
    // The new child must have loaded the model before the requests below, which do not try again.
    ASSERT_TRUE(wait_for_server_ready(running_check(guarded), second.port, second.api_key).has_value());
    EXPECT_EQ(get(second.port, "/v1/models", second.api_key).head.status, 200);
    EXPECT_EQ(get(second.port, "/v1/models", first.api_key).head.status, 401);

    // Stop: no child left, not even a zombie; the key and port stay.
    auto server = guarded.lock();
    (*server)->stop();
    // The manager stays locked from here to the end, which is fine because no readiness wait
    // follows. The lock is declared after the guarded server and so is released before that is
    // destroyed.
    EXPECT_TRUE(test::has_no_children());
    EXPECT_FALSE((*server)->is_running());
    EXPECT_FALSE((*server)->model_path().has_value());
    // Model and context size go back to "nothing loaded", while the last key and port can still be
    // read.
    EXPECT_EQ((*server)->ctx_size(), 0u);
    EXPECT_EQ((*server)->api_key(), second.api_key);
    EXPECT_EQ((*server)->port(), second.port);

    // A second stop has nothing to stop and logs nothing.
    const auto stops = count_starting(log, kServerLogTarget, "Stopping llama-server");
    (*server)->stop();
    EXPECT_EQ(count_starting(log, kServerLogTarget, "Stopping llama-server"), stops);
}

// start() succeeds even with a bad model, because it only launches the program. The failure comes
// when the child gives up on the file, and the wait must then report the exit instead of running
// to its limit.
TEST_F(LlamaServerTest, ChildThatExitsDuringTheWaitFailsIt) {
    auto broken = dir / "broken.gguf";
    write_file(broken, "this is not a model file");
    test::GuardedServer guarded;
    // The lock is a temporary that ends with this statement, which leaves it free for the wait's
    // running check.
    auto info = guarded.lock().value()->start(broken, models, 512);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_TRUE(info->started);

    auto waited = wait_for_server_ready(running_check(guarded), info->port, info->api_key);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().text(), kServerExitedText);
    EXPECT_EQ(waited.error().kind(), AppErrorKind::General);
    auto server = guarded.lock();
    // Nobody called stop(): noticing the exit during the wait has already cleared the model and
    // reaped the child.
    EXPECT_FALSE((*server)->model_path().has_value());
    EXPECT_TRUE(test::has_no_children());
    // What the child said about the file is in the log.
    EXPECT_FALSE(log.messages(kChildOutputLogTarget).empty());

    // The next start launches afresh without a stop line.
    auto next = (*server)->start(model, models, 512);
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(next->started);
    // There was no running child to stop, so the log must not claim that there was.
    EXPECT_EQ(count_starting(log, kServerLogTarget, "Stopping llama-server"), 0);
}

TEST_F(LlamaServerTest, WaitRunsOutWhenTheChildNeverAnswers) {
    auto hang = dir / "hang.gguf";
    write_file(hang, "hang\n");
    test::GuardedServer guarded;
    auto info = guarded.lock().value()->start(hang, standin_bin(), 512);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    // The child's first output is taken as the sign that it listens, so the wait below meets an
    // open port that stays silent and not one that refuses the connection.
    ASSERT_TRUE(test::wait_until([&] { return !log.messages(kChildOutputLogTarget).empty(); }))
        << "the stand-in listens";

    // A single request gives up after 300 ms, well inside the two seconds, so the wait has room
    // for about five tries of 300 + 100 ms. A request without its own limit could hang past the
    // deadline.
    const ReadinessTiming timing{.limit = 2s, .interval = 100ms, .request_timeout = 300ms};
    const auto began = std::chrono::steady_clock::now();
    auto waited = wait_for_server_ready(running_check(guarded), info->port, info->api_key, timing);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().text(), "llama-server failed to become ready within 2 seconds");
    // The wait must use up its whole limit; failing sooner would cut off a model that loads
    // slowly.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 2s);
    // The child keeps running after the wait gives up.
    EXPECT_TRUE(guarded.lock().value()->is_running());
}

// A poisoned lock means that the wait can no longer ask whether the child runs. It must neither
// take that for an exit nor go on forever, so the error expected is the one for the time limit.
TEST_F(LlamaServerTest, PoisonedLockSkipsTheCheckButNotTheDeadline) {
    auto hang = dir / "hang.gguf";
    write_file(hang, "hang\n");
    test::GuardedServer guarded;
    auto info = guarded.lock().value()->start(hang, standin_bin(), 512);
    ASSERT_TRUE(info.has_value());
    // Comes after start(), which needs a usable lock; the test does not lock the server again
    // afterwards.
    test::poison(guarded);
    const ReadinessTiming timing{.limit = 1s, .interval = 100ms, .request_timeout = 200ms};
    auto waited = wait_for_server_ready(running_check(guarded), info->port, info->api_key, timing);
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().text(), "llama-server failed to become ready within 1 seconds");
}

TEST_F(LlamaServerTest, ErrorOutputIsLoggedLineByLineWhateverItHolds) {
    auto talk = dir / "talk.gguf";
    write_file(talk, "talk\n");
    LlamaServer server;
    ASSERT_TRUE(server.start(talk, standin_bin(), 512).has_value());
    // The log is read as soon as this turns false, so noticing the exit has to include delivering
    // everything the child wrote.
    ASSERT_TRUE(test::wait_until([&] { return !server.is_running(); }));

    auto lines = log.messages(kChildOutputLogTarget);
    // Four of these lines are checked by their content below; the count shows that none of the
    // other 2999 was lost or split.
    ASSERT_EQ(lines.size(), 3003u);
    EXPECT_EQ(lines[0], "first line");
    // The invalid byte arrives as U+FFFD, three bytes in UTF-8, and the text around it is
    // unchanged.
    EXPECT_EQ(lines[1], "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(lines[2], std::string(99, 'x'));
    // Only a reader that kept draining after the bad line lets the child get this far.
    EXPECT_EQ(lines.back(), "last words");
    EXPECT_TRUE(test::has_no_children());
}

TEST_F(LlamaServerTest, MissingProgramIsReportedWithItsPath) {
    auto empty_path = dir / "empty-path";
    fs::create_directories(empty_path);
    // The model folder holds no program, and start() would fall back on PATH, so PATH has to point
    // at an empty folder for the search to fail.
    test::ScopedEnv path("PATH", empty_path.string());
    LlamaServer server;
    auto info = server.start(model, models, 512);
    ASSERT_FALSE(info.has_value());
    // The message names the place in the folder given to start(), not the PATH folders that were
    // searched as well.
    EXPECT_EQ(info.error().text(),
              std::format("llama-server binary not found at {}. Please download it first.",
                          (models / "llama-server").string()));
    EXPECT_FALSE(server.is_running());
    // The search comes before the log line, so a launch that never happened is not announced.
    EXPECT_EQ(count_starting(log, kServerLogTarget, "Starting"), 0);
    EXPECT_TRUE(test::has_no_children());
}

TEST_F(LlamaServerTest, ProgramThatCannotBeRunIsASpawnFailure) {
    auto bin = dir / "bin";
    fs::create_directories(bin);
    // A newly written file has no execute bit. The search finds it but the exec is refused, even
    // for root, which gives an error apart from that of a missing program.
    write_file(bin / "llama-server", "not executable");
    LlamaServer server;
    auto info = server.start(model, bin, 512);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().text(), "Failed to spawn llama-server: Permission denied");
    EXPECT_FALSE(server.is_running());
    // The port chosen for the failed launch is not kept, so the manager still reads as never
    // started.
    EXPECT_EQ(server.port(), 0);
}

TEST_F(LlamaServerTest, DroppingTheManagerStopsTheChild) {
    // Declared outside the block because the log is checked for it after the manager is gone.
    pid_t pid;
    {
        // The exit hook path: the application's state goes away with the child running.
        test::GuardedServer guarded;
        auto info = guarded.lock().value()->start(model, models, 512);
        ASSERT_TRUE(info.has_value());
        ASSERT_TRUE(wait_for_server_ready(running_check(guarded), info->port, info->api_key).has_value());
        pid = *guarded.lock().value()->pid();
    }
    // The destructor leaves the same log line as an explicit stop, with the pid of the child it
    // ended.
    EXPECT_EQ(count_starting(log, kServerLogTarget, std::format("Stopping llama-server (pid {})", pid)), 1);
    EXPECT_TRUE(test::has_no_children());
}

}  // namespace
