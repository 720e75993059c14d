// The server's ports, its shutdown and its limits on slow or idle clients.
#include <gtest/gtest.h>

#include <format>
#include <future>
#include <random>
#include <thread>

#include "api/api_fixture.hpp"
#include "api/server.hpp"
#include "db/settings.hpp"
#include "platform/loopback_port.hpp"
#include "support/log_capture.hpp"
#include "support/wait_until.hpp"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;

// Listeners that keep ports taken while they live.
class PortBlocker {
public:
    // Takes `count` consecutive free ports whose next port is free as well, so
    // the server has somewhere to fall back to; returns the first. The draw is
    // seeded per run and stays below the kernel's ephemeral range: test programs
    // running side by side must not all land on the same ports.
    std::uint16_t take_run(int count) {
        std::mt19937 draw(std::random_device{}());
        std::uniform_int_distribution<int> base_of(20000, 32000);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto base = static_cast<std::uint16_t>(base_of(draw));
            // Sockets of one attempt stay in this local list until the whole run is known to be
            // good. A taken port ends the inner loop early, so the list comes out shorter than
            // `count` and the attempt is dropped.
            std::vector<int> fds;
            for (int i = 0; i < count; ++i) {
                int fd = listen_on(static_cast<std::uint16_t>(base + i));
                if (fd < 0) break;
                fds.push_back(fd);
            }
            // The port after the run is only probed, not taken. With base 20000 and count 3, ports
            // 20000 to 20002 are held and 20003 must be free.
            if (static_cast<int>(fds.size()) == count &&
                platform::loopback_port_is_free(static_cast<std::uint16_t>(base + count))) {
                // From here the destructor closes these sockets. Runs that fail the test above are
                // closed at once, so an abandoned attempt blocks no ports for the next one.
                fds_.insert(fds_.end(), fds.begin(), fds.end());
                return base;
            }
            for (int fd : fds) ::close(fd);
        }
        throw std::runtime_error("no run of free ports");
    }
    // Takes one given port and returns false, keeping nothing, when it cannot be bound.
    bool take(std::uint16_t port) {
        int fd = listen_on(port);
        if (fd >= 0) fds_.push_back(fd);
        return fd >= 0;
    }
    ~PortBlocker() {
        for (int fd : fds_) ::close(fd);
    }

private:
    // Returns a listening socket that the caller must close, or -1 with nothing left open. It
    // binds to the loopback address, the same one the server reports in its log line.
    static int listen_on(std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    std::vector<int> fds_;
};

// The last port is the first plus ten, held at 65535. For 65530 the plain sum would be 65540,
// which wraps to 4 in sixteen bits.
TEST(PortRange, TenAboveTheFirstClampedAtTheTop) {
    struct Case {
        std::uint16_t first, last;
    };
    for (auto c : {Case{9876, 9886}, Case{0, 10}, Case{65525, 65535}, Case{65530, 65535}, Case{65535, 65535}}) {
        auto r = api::port_range(c.first);
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.last, c.last) << c.first;
    }
}

// Runs the server through the app's own start and stop functions, so that the stored settings and
// the handle slot in the state can be checked along with the ports.
class ServerPortsTest : public AppTest {
protected:
    // The result is dropped because some of these tests end without a running server.
    void TearDown() override { (void)api::stop_api_server(app); }
    // A key with no stored value reads as an empty string.
    std::string setting(std::string_view key) {
        return db::get_setting_value(**state->db.lock(), key).value().value_or("");
    }
};

TEST_F(ServerPortsTest, FallsBackPastTakenPortsAndReportsTheBoundOne) {
    LogCapture logs;
    PortBlocker blocker;
    // Ports first to first + 2 are held and first + 3 was seen free, so the fourth try is the one
    // that should bind.
    const auto first = blocker.take_run(3);
    auto started = api::start_api_server(app, first);
    ASSERT_TRUE(started) << started.error();
    const auto bound = static_cast<std::uint16_t>(first + 3);
    EXPECT_EQ(started->port, bound);
    EXPECT_EQ(setting("api_port"), std::to_string(bound));
    EXPECT_EQ(setting("api_enabled"), "true");
    EXPECT_TRUE(logs.contains(std::format("API server listening on http://127.0.0.1:{}", bound)));
    EXPECT_EQ(curl_get(kHttp1, bound, "/api/info").status, 200);
}

TEST_F(ServerPortsTest, ElevenTakenPortsFailWithoutChangingAnything) {
    LogCapture logs;
    PortBlocker blocker;
    // Eleven ports are exactly the range the server may try, first to first + 10. The twelfth was
    // seen free, so a server that tried one port too many would start and fail this test.
    const auto first = blocker.take_run(11);
    auto started = api::start_api_server(app, first);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), std::format("Failed to bind to ports {}-{}: Address already in use", first, first + 10));
    // A failed start must leave both settings at the values they had before and put no handle in
    // the state.
    EXPECT_EQ(setting("api_enabled"), "false");
    EXPECT_EQ(setting("api_port"), "9876");
    EXPECT_FALSE(**state->api_server.lock());
    EXPECT_FALSE(logs.contains("API server listening"));
}

TEST_F(ServerPortsTest, RangeNearTheTopIsClampedInsteadOfWrapping) {
    PortBlocker blocker;
    // Another program may own this port, and the expected error text depends on the range being
    // exactly 65535 to 65535, so no other port can stand in.
    if (!blocker.take(65535)) GTEST_SKIP() << "port 65535 is in use on this machine";
    auto started = api::start_api_server(app, 65535);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Failed to bind to ports 65535-65535: Address already in use");
    EXPECT_FALSE(**state->api_server.lock());
}

TEST_F(ServerPortsTest, PortZeroReportsAndStoresThePortTheSystemChose) {
    auto started = api::start_api_server(app, 0);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started->port);
    // The stored setting and the handle must both carry the real port, not the 0 that was asked
    // for, or clients could not find the server.
    EXPECT_NE(*started->port, 0);
    EXPECT_EQ(setting("api_port"), std::to_string(*started->port));
    EXPECT_EQ((**state->api_server.lock())->port(), *started->port);
    EXPECT_EQ(curl_get(kHttp2, *started->port, "/api/info").status, 200);
}

using WaitingRoutesTest = ApiServerTest;

// Status requests that wait for the recorder (which a stop holds for seconds)
// take no place from the reads of the database.
TEST_F(WaitingRoutesTest, RecordingStatusWaitsDoNotHoldUpReads) {
    const auto session = add_session("Kept apart", "2026-01-01T10:00:00+01:00");
    // Twice the core count, and at least 8: a machine with 8 threads gets 16 requests, one with 2
    // gets 8. That is enough to use up a pool with one thread per core. The lower bound also
    // covers hardware_concurrency() returning 0.
    const int waiting = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) * 2;
    // Declared outside the block that holds the recorder. Futures from std::async join in their
    // destructor, so the lock has to be released first or the status requests could never end.
    std::vector<std::future<int>> statuses;
    {
        auto recorder = state->recorder.lock();
        ASSERT_TRUE(recorder);
        for (int i = 0; i < waiting; ++i)
            statuses.push_back(std::async(std::launch::async, [&] {
                RawClient client(port);
                return raw_status(client.exchange("GET /api/recording/status HTTP/1.1\r\nHost: x\r\n" + bearer() +
                                                  "\r\nConnection: close\r\n\r\n"));
            }));
        // Gives the status requests time to reach the server and block before the read is timed.
        std::this_thread::sleep_for(300ms);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(curl_get(kHttp1, port, std::format("/api/sessions/{}", session), {bearer()}).status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
        // Without this check the test would also pass if the status requests had simply finished
        // early.
        EXPECT_EQ(statuses.front().wait_for(0s), std::future_status::timeout) << "the status did wait";
    }
    for (auto& s : statuses) EXPECT_EQ(s.get(), 200);
}

using ShutdownTest = ApiProtocolTest;

// The steps depend on their order: block the request, drop the handle, check that new connections
// fail, and only then release the database so that the open request can finish.
TEST_P(ShutdownTest, OpenRequestFinishesAndNewConnectionsAreRefused) {
    // A write lock on the database file holds the token check's use record, so the request stays open.
    auto blocker = db::Database::open(data);
    ASSERT_TRUE(blocker);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write.
    ASSERT_TRUE(blocker->execute_batch("BEGIN IMMEDIATE"));
    auto pending = std::async(std::launch::async, [&] { return get("/api/templates", {bearer()}); });
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(pending.wait_for(0s), std::future_status::timeout) << "the request did not wait";

    // The handle itself: the stop command would wait on the same database lock for its setting.
    LogCapture logs;
    // The guard is a temporary that dies at the end of this statement, so the state's lock is not
    // held while the server shuts down.
    auto handle = std::exchange(**state->api_server.lock(), nullptr);
    ASSERT_TRUE(handle);
    // This returns while the request is still open, since the database is released only further
    // down.
    handle.reset();
    EXPECT_TRUE(logs.contains("API server stopped"));
    EXPECT_FALSE(RawClient(port).connected());

    ASSERT_TRUE(blocker->execute_batch("COMMIT"));
    auto reply = pending.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.starts_with(R"({"templates":[)"));
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, ShutdownTest, ::testing::Values(kHttp1, kHttp2), protocol_name);

// Starts a server directly with limits small enough to reach within seconds. The handle belongs to
// the fixture, and the state's slot and the stored settings are not used.
class ServerLimitsTest : public AppTest {
protected:
    void SetUp() override {
        auto h = api::spawn_api_server(app, 0,
                                       {.header_timeout = 1500ms, .idle_timeout = 1s, .transfer_timeout = 2s,
                                        .max_connections = 3, .max_header_bytes = 4096});
        ASSERT_TRUE(h) << h.error();
        handle.emplace(std::move(*h));
    }
    // Optional because the server exists only once SetUp has run, and so that a test can destroy
    // it early.
    std::optional<api::ApiServerHandle> handle;
};

TEST_F(ServerLimitsTest, SlowHeaderAndIdleKeepAliveAreClosed) {
    RawClient slow(handle->port());
    // The blank line that ends a header is left out, so the 1.5 s header limit applies. The 4 s
    // bound below leaves room for a busy machine.
    slow.send("GET /api/info HTTP/1.1\r\nHost: x\r\n");
    std::string out;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(slow.read_until_closed(out, 8s)) << "a header that never ends is cut off";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);

    RawClient idle(handle->port());
    // No "Connection: close" is sent, so HTTP/1.1 keeps the connection open after the reply and
    // only the 1 s idle limit can end it.
    idle.send("GET /api/info HTTP/1.1\r\nHost: x\r\n\r\n");
    out.clear();
    EXPECT_TRUE(idle.read_until_closed(out, 5s)) << "a kept-alive connection with nothing to do is closed";
    EXPECT_EQ(raw_status(out), 200);

    // A silent HTTP/2 connection is closed too.
    RawClient h2(handle->port());
    // This is the fixed opening of an HTTP/2 client. The SETTINGS frame that must follow is never
    // sent.
    h2.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    out.clear();
    EXPECT_TRUE(h2.read_until_closed(out, 5s));
}

TEST_F(ServerLimitsTest, ConnectionsOverTheCapAreAnswered503) {
    std::vector<std::unique_ptr<RawClient>> held;
    // Three connections fill the cap. The single byte leaves each header unfinished, so they hold
    // their places until the 1.5 s header limit, and the extra client must be answered before
    // that.
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(handle->port()));
        held.back()->send("G");  // accepted and waiting for the rest
    }
    std::this_thread::sleep_for(100ms);
    // This client sends nothing: the 503 comes from the connection count, not from a request.
    RawClient extra(handle->port());
    std::string out;
    EXPECT_TRUE(extra.read_until_closed(out, 5s));
    EXPECT_EQ(raw_status(out), 503);
    held.clear();
    // The places become free only once the server notices the closed sockets, hence the retry.
    EXPECT_TRUE(wait_until([&] { return curl_get(kHttp1, handle->port(), "/api/info").status == 200; }, 5s));
}

TEST_F(ServerLimitsTest, OversizedHeaderIsAnswered431) {
    // The padding alone is 8000 bytes, against a limit of 4096 for the header.
    RawClient client(handle->port());
    auto out = client.exchange("GET /api/info HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(8000, 'a') + "\r\n\r\n");
    EXPECT_EQ(raw_status(out), 431);
}

TEST_F(ServerLimitsTest, ShutdownLogsOnceAndStopsTheServer) {
    LogCapture logs;
    // Copied now because the handle is gone by the time the port is checked.
    const auto port = handle->port();
    handle->shutdown();
    // A second shutdown and the destructor after it must both do nothing more, so the message is
    // counted rather than merely looked for.
    handle->shutdown();
    handle.reset();
    EXPECT_EQ(std::ranges::count(logs.messages("quorvane_lib::api::server"), "API server stopped"), 1);
    EXPECT_FALSE(RawClient(port).connected());
}

}  // namespace
}  // namespace quorvane::test
