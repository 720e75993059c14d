// The file downloader against a loopback HTTPS server.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "models/models_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/wait_until.hpp"

using namespace quorvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::BodyPart;
using test::ScriptedResponse;
using Framing = test::ScriptedResponse::Framing;

namespace {

// SHA-256 of "hello world".
constexpr std::string_view kHelloDigest = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";

// Runs the downloader for real against a local server and judges it by three things: the returned
// result, the files in dest, and the events the headless application collected. Members are built
// in the order written, and that order matters: dest and app need dir, and trust needs the
// certificate file of a server that already exists. Nothing here creates dest, so a download has
// to cope with a missing folder.
class DownloaderTest : public ::testing::Test {
protected:
    // The model id is fixed, so events from this helper carry "whisper-tiny-en" whatever the path
    // or file name. Without a sha no digest is asked for.
    Result<fs::path> download(const std::string& path, std::optional<std::string> sha = std::nullopt,
                              const std::string& name = "model.bin") {
        return models::download_file(*app, server.url(path), dest, name, "whisper-tiny-en", sha, test::quick_limits());
    }

    test::TempDir dir;
    fs::path dest = dir.path() / "models" / "whisper";
    std::shared_ptr<test::HeadlessAppHandle> app = std::make_shared<test::HeadlessAppHandle>(dir.path());
    test::LoopbackHttpServer server;
    test::TrustLoopbackAuthority trust{server.ca_file()};
};

TEST_F(DownloaderTest, EveryBodyFramingLandsWholeWithItsFinalEvent) {
    // total and final_progress are Json, not numbers, because both can be null: total when the
    // response declares no length, final_progress when the length is 0.
    struct Case {
        const char* name;
        ScriptedResponse response;
        std::string expected;
        Json total;
        Json final_progress;
    };
    auto chunked = ScriptedResponse::body("hello ");
    chunked.parts.push_back({"world"});
    chunked.framing = Framing::Chunked;
    // With this framing the end of the connection is the end of the body, so the total stays
    // unknown just as with chunks.
    auto closed = ScriptedResponse::body("hello world");
    closed.framing = Framing::Close;
    std::vector<Case> cases{
        {"declared length", ScriptedResponse::body("hello world"), "hello world", 11, 1.0},
        {"chunked, no length", chunked, "hello world", nullptr, 1.0},
        {"ended by closing", closed, "hello world", nullptr, 1.0},
        // 0 ÷ 0 is not a number: written as null.
        {"empty with length 0", ScriptedResponse::body(""), "", 0, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh handle for each case, since a handle keeps what it received: the 1.0 that ends
        // the first case would otherwise sit among the earlier events of the chunked case, which
        // must read 0.0.
        app = std::make_shared<test::HeadlessAppHandle>(dir.path());
        // The same path and file name serve all cases, so each download also replaces the file of
        // the one before; the last must turn "hello world" into an empty file.
        server.route("/f", c.response);
        auto path = download("/f");
        ASSERT_TRUE(path.has_value()) << path.error().text();
        EXPECT_EQ(*path, dest / "model.bin");
        EXPECT_EQ(test::read_file(*path), c.expected);
        EXPECT_FALSE(fs::exists(dest / "model.bin.part"));
        auto events = test::progress_events(*app);
        ASSERT_FALSE(events.empty());
        const auto& last = events.back();
        // Compared as text, so the way each value is written counts too, not only its worth.
        EXPECT_EQ(json_text(last), json_text(Json{{"model_id", "whisper-tiny-en"},
                                                  {"downloaded_bytes", c.expected.size()},
                                                  {"total_bytes", c.total},
                                                  {"progress", c.final_progress}}));
        // During the transfer, an unknown total reads as 0.0.
        for (std::size_t i = 0; i + 1 < events.size(); ++i) {
            // With a known total, the values on the way depend on how the bytes happened to
            // arrive, so only the unknown total is checked.
            if (c.total.is_null()) {
                EXPECT_EQ(events[i]["progress"], 0.0);
            }
        }
    }
    // Every request named the program.
    for (const auto& head : server.requests()) EXPECT_NE(head.find("User-Agent: Quorvane/0.3"), std::string::npos);
}

TEST_F(DownloaderTest, ProgressIsThrottledToOneEventPerIntervalPlusTheFinalOne) {
    // 30 chunks 10 ms apart: unthrottled, 30 events. A loaded machine only
    // spreads them further, so the bound below holds however late they come.
    auto slow = ScriptedResponse::body("first");
    // With "first" this makes 5 + 30 × 5 = 155 bytes over roughly 300 ms.
    for (int i = 0; i < 30; ++i) slow.parts.push_back({"chunk", 1, 10ms});
    slow.framing = Framing::Chunked;
    server.route("/slow", slow);

    // The clock runs around the whole call, so the measured time is never shorter than the
    // transfer and the bound drawn from it cannot be too tight.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(download("/slow").has_value());
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    auto events = test::progress_events(*app);
    ASSERT_GE(events.size(), 3u);  // the first chunk, at least one more after 100 ms, the final one
    // The final event is sent regardless of the interval, so it is left out of the count.
    const auto during = static_cast<long>(events.size() - 1);
    // One event at the start and one per full 100 ms: a transfer measured at 320 ms allows 320 /
    // 100 + 1 = 4.
    EXPECT_LE(during, elapsed_ms / 100 + 1) << Json(events).dump();
    EXPECT_LT(events[0]["downloaded_bytes"].get<int>(), 5 + 30 * 5);  // the first chunk reports at once
    EXPECT_EQ(events.back()["downloaded_bytes"], 5 + 30 * 5);
    EXPECT_EQ(events.back()["progress"], 1.0);
    // Without a declared length, the events during the transfer read 0.0.
    EXPECT_EQ(events[events.size() - 2]["progress"], 0.0);
}

TEST_F(DownloaderTest, FailuresReportTheirTextAndLeaveWhatTheyShould) {
    auto cut = ScriptedResponse::body("only half");
    // Nine bytes arrive of the hundred promised, so the end of the connection counts as an error
    // and not as the end of the file.
    cut.declared_length = 100;
    test::LoopbackHttpServer plain(test::LoopbackHttpServer::Scheme::Http);
    plain.route("/f", ScriptedResponse::body("over plain http"));
    auto stall = ScriptedResponse::body("a little, then nothing");
    stall.declared_length = 1000;
    // The connection stays open but silent; only the low-speed limit of quick_limits, one second,
    // gets the download out of it.
    stall.stall = true;
    // The server's own reason phrase must not show up in the error text, which the case below
    // expects to say "<unknown status code>".
    auto teapot = ScriptedResponse::with_status(599, "Whatever");

    struct Case {
        const char* name;
        std::string url;
        std::string text_prefix;
        // True where the body had begun to arrive before the failure, false where the download was
        // refused on its status or its address.
        bool partial_left;
    };
    server.route("/missing-route-answers-404", ScriptedResponse::with_status(404, "Not Found"));
    server.route("/cut", cut);
    server.route("/to-http", ScriptedResponse::redirect(plain.url("/f")));
    server.route("/stall", stall);
    server.route("/unknown", teapot);
    std::vector<Case> cases{
        {"404", server.url("/nothing-here"), "Download failed with status: 404 Not Found", false},
        {"unknown status", server.url("/unknown"), "Download failed with status: 599 <unknown status code>", false},
        {"cut off", server.url("/cut"), "Download stream error: ", true},
        {"stall", server.url("/stall"), "Download stream error: ", true},
        {"plain http", plain.url("/f"), "Download request failed: only HTTPS addresses are allowed", false},
        {"redirect to http", server.url("/to-http"), "Download request failed: only HTTPS addresses are allowed",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The cut and stalled cases leave a partial file behind, which would make the plain http
        // case after them fail. The error_code overload keeps a missing file from throwing.
        fs::remove(dest / "model.bin.part", ec);
        const auto started = std::chrono::steady_clock::now();
        auto r = models::download_file(*app, c.url, dest, "model.bin", "m", std::nullopt, test::quick_limits());
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().text().starts_with(c.text_prefix)) << r.error().text();
        EXPECT_EQ(fs::exists(dest / "model.bin.part"), c.partial_left);
        EXPECT_FALSE(fs::exists(dest / "model.bin"));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    }
    EXPECT_TRUE(plain.requests().empty());  // refused before a connection, redirect included
}

// The comparison is by exact text: the right digest in upper case is refused, and the same
// download passes once it is given in lower case.
TEST_F(DownloaderTest, DigestIsCheckedExactlyBeforeTheFileTakesItsName) {
    server.route("/f", ScriptedResponse::body("hello world"));
    test::write_file(dest / "model.bin", "an older good file");
    std::string upper(kHelloDigest);
    std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });

    test::LogCapture log;
    auto refused = download("/f", upper);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(),
              std::format("SHA-256 mismatch: expected {}, got {}. The download may be corrupted.", upper, kHelloDigest));
    // The failed download cost nothing that was there before.
    EXPECT_EQ(test::read_file(dest / "model.bin"), "an older good file");
    // Unlike a broken transfer, a complete file with the wrong digest is removed.
    EXPECT_FALSE(fs::exists(dest / "model.bin.part"));
    EXPECT_TRUE(log.messages(models::kDownloaderLogTarget).empty());

    auto accepted = download("/f", std::string(kHelloDigest));
    ASSERT_TRUE(accepted.has_value()) << accepted.error().text();
    EXPECT_EQ(test::read_file(dest / "model.bin"), "hello world");
    EXPECT_EQ(log.messages(models::kDownloaderLogTarget), std::vector<std::string>{"SHA-256 verified for model.bin"});
}

TEST_F(DownloaderTest, ASecondDownloadIntoTheSameFileIsRefusedWhileTheFirstRuns) {
    auto stall = ScriptedResponse::body("first bytes");
    stall.declared_length = 1000;
    stall.stall = true;
    server.route("/stall", stall);
    server.route("/f", ScriptedResponse::body("hello world"));

    // The future waits for its task when destroyed, so an ASSERT that returns early cannot leave
    // the thread using a fixture that is gone.
    auto first = std::async(std::launch::async, [&] { return download("/stall"); });
    // The first event proves that the first download is under way and holds its claim on
    // model.bin. Without the wait, the second call could get there first and be the one that runs.
    ASSERT_TRUE(test::wait_until([&] { return !test::progress_events(*app).empty(); }));
    auto second = download("/f");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text(), "A download of model.bin is already in progress");
    // Another file in the same folder is not held up.
    EXPECT_TRUE(download("/f", std::nullopt, "other.bin").has_value());

    // Blocks until the low-speed limit ends the stalled transfer.
    EXPECT_FALSE(first.get().has_value());
    EXPECT_TRUE(download("/f").has_value());  // the claim ends with the first
}

TEST_F(DownloaderTest, FileNamesThatAreNotPlainAreRefused) {
    // "a/b.bin" would stay inside dest and is refused all the same: a name may hold no folder
    // part.
    for (const char* name : {"", ".", "..", "../escape.bin", "a/b.bin"}) {
        auto r = download("/f", std::nullopt, name);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), std::format("Invalid download file name: {}", name));
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
