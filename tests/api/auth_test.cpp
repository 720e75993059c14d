// The token check and the rate limit: header forms byte for byte through the
// router, the sliding window on a controlled clock, and the limit under 100
// simultaneous requests on the real server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <format>
#include <future>
#include <thread>

#include "api/api_fixture.hpp"
#include "api/auth.hpp"
#include "api/rate_limit.hpp"
#include "api/router.hpp"
#include "db/api_tokens.hpp"
#include "db/commit_signal.hpp"
#include "support/wait_until.hpp"

namespace quorvane::test {
namespace {

const std::string kMissing = R"({"error":"Missing or invalid Authorization header. Expected: Bearer <token>"})";
const std::string kInvalid = R"({"error":"Invalid or revoked API token"})";

// The router on an API connection of its own, called directly.
class RouterTest : public AppTest {
protected:
    void SetUp() override {
        auto db = db::Database::open(data);
        ASSERT_TRUE(db);
        auto api_state = api::make_api_state(app, std::move(*db));
        api_db = api_state.db;
        router.emplace(api::build_api_router(std::move(api_state)));
        auto t = db::create_api_token(**state->db.lock(), db::generate_api_token(), "Quorvane", std::nullopt);
        ASSERT_TRUE(t);
        token = t->token;
    }

    api::ApiResponse get(const std::string& path, std::optional<std::string> authorization) {
        api::ApiRequest request{.method = "GET", .target = path, .headers = {}, .body = {}};
        if (authorization) request.headers.emplace_back("authorization", *authorization);
        return router->handle(request);
    }

    std::shared_ptr<core::Guarded<db::Database>> api_db;
    std::optional<api::ApiRouter> router;
    std::string token;
};

TEST_F(RouterTest, AuthorizationHeaderFormsByteForByte) {
    struct Case {
        std::optional<std::string> header;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 401, kMissing},
        {"bearer " + token, 401, kMissing},
        {"Bearer", 401, kMissing},
        {"Token " + token, 401, kMissing},
        {"Bearer " + token + "\x80", 401, kMissing},
        {"Bearer \xc3\xa9" + token, 401, kMissing},
        {"Bearer ", 401, kInvalid},
        {"Bearer  " + token, 401, kInvalid},
        {"Bearer " + token + " ", 401, kInvalid},
        {"Bearer " + token + "\t", 401, kInvalid},
        {"Bearer " + token.substr(0, 68), 401, kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        auto r = get("/api/templates", c.header);
        EXPECT_EQ(r.status, static_cast<unsigned>(c.status));
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("content-type"), "application/json");
    }
    EXPECT_EQ(get("/api/templates", "Bearer " + token).status, 200u);
}

TEST_F(RouterTest, RevokedTokenIsRefusedAndAValidOneRecordsItsUse) {
    EXPECT_EQ(value<std::int64_t>("SELECT last_used_at IS NULL FROM api_tokens WHERE token = ?1", token), 1);
    EXPECT_EQ(get("/api/templates", "Bearer " + token).status, 200u);
    EXPECT_EQ(value<std::int64_t>("SELECT last_used_at IS NOT NULL FROM api_tokens WHERE token = ?1", token), 1);

    exec("UPDATE api_tokens SET is_active = 0 WHERE token = ?1", token);
    auto r = get("/api/templates", "Bearer " + token);
    EXPECT_EQ(r.status, 401u);
    EXPECT_EQ(r.body, kInvalid);
}

// Simultaneous checks are made together: every request still gets the answer
// of its own token, and every admitted one has its use recorded.
TEST_F(RouterTest, SimultaneousChecksAnswerEachRequestForItsOwnToken) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 24; ++i) {
        tokens.push_back(std::format("qvtk_concurrent_{:02}", i));
        exec("INSERT INTO api_tokens (token, client_name, is_active) VALUES (?1, 'c', ?2)", tokens.back(), i % 3 != 2);
    }
    std::vector<unsigned> statuses(tokens.size() * 3);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (std::size_t n = 0; n < statuses.size(); ++n)
        threads.emplace_back([&, n] {
            while (!go) std::this_thread::yield();
            // The second round carries texts no row holds.
            const auto& t = tokens[n % tokens.size()];
            statuses[n] = get("/api/templates", "Bearer " + (n / tokens.size() == 1 ? t + "x" : t)).status;
        });
    go = true;
    for (auto& t : threads) t.join();
    for (std::size_t n = 0; n < statuses.size(); ++n) {
        const bool active = (n % tokens.size()) % 3 != 2;
        EXPECT_EQ(statuses[n], active && n / tokens.size() != 1 ? 200u : 401u) << n;
    }
    for (std::size_t i = 0; i < tokens.size(); ++i)
        EXPECT_EQ(value<std::int64_t>("SELECT last_used_at IS NOT NULL FROM api_tokens WHERE token = ?1", tokens[i]),
                  i % 3 != 2 ? 1 : 0)
            << tokens[i];
}

TEST_F(RouterTest, PoisonedApiConnection) {
    poison(*api_db);
    // The token check answers first, so protected routes never reach the handler's own answer.
    auto r = get("/api/templates", "Bearer " + token);
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.body, R"({"error":"Internal server error"})");
    EXPECT_EQ(get("/api/info", std::nullopt).status, 200u);
}

TEST_F(RouterTest, WrongMethodsCountAgainstTheMinuteAndPreflightsDoNot) {
    auto call = [&](const char* method) {
        api::ApiRequest r{.method = method, .target = "/api/templates", .headers = {}, .body = {}};
        r.headers.emplace_back("authorization", "Bearer " + token);
        return router->handle(r).status;
    };
    for (int i = 0; i < 100; ++i) ASSERT_EQ(call("OPTIONS"), 200u);
    for (int i = 0; i < 59; ++i) ASSERT_EQ(call("POST"), 405u) << i;
    EXPECT_EQ(call("GET"), 200u) << "the sixtieth request of the minute";
    EXPECT_EQ(call("POST"), 429u) << "the limit comes before the method check";
    EXPECT_EQ(call("GET"), 429u);
}

TEST(RateLimiter, SlidingWindowOfSixtyPerMinute) {
    using namespace std::chrono_literals;
    api::RateLimiter limiter;
    const auto t0 = api::RateLimiter::Clock::time_point{} + 1000s;
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(limiter.check("a", t0 + i * 100ms)) << i;
    // Refused requests are not recorded, so they do not push the window on.
    for (auto at : {t0 + 6s, t0 + 30s, t0 + 59999ms}) EXPECT_FALSE(limiter.check("a", at));
    EXPECT_TRUE(limiter.check("b", t0 + 6s)) << "another token has its own window";
    EXPECT_TRUE(limiter.check("a", t0 + 60s)) << "the first instant is 60 s old";
    EXPECT_FALSE(limiter.check("a", t0 + 60s + 50ms)) << "the second one is not";
    EXPECT_TRUE(limiter.check("a", t0 + 60s + 100ms));
    // An instant not earlier than now counts as age 0.
    api::RateLimiter skewed;
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(skewed.check("c", t0 + 10s));
    EXPECT_FALSE(skewed.check("c", t0));
}

using RateLimitTest = ApiServerTest;

TEST_F(RateLimitTest, HundredSimultaneousRequestsAdmitExactlySixty) {
    std::atomic<int> admitted = 0, limited = 0, other = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < 100; ++i)
        clients.emplace_back([&] {
            RawClient client(port);
            auto answer = client.exchange("GET /api/templates HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                                          "\r\nConnection: close\r\n\r\n");
            switch (raw_status(answer)) {
                case 200: ++admitted; break;
                case 429:
                    ++limited;
                    EXPECT_NE(answer.find(R"({"error":"Rate limit exceeded. Maximum 60 requests per minute."})"),
                              std::string::npos);
                    break;
                default: ++other;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(admitted, 60);
    EXPECT_EQ(limited, 40);
    EXPECT_EQ(other, 0);

    // Another token is unaffected.
    auto second = db::create_api_token(**state->db.lock(), db::generate_api_token(), "other", std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(curl_get(kHttp2, port, "/api/templates", {"Authorization: Bearer " + second->token}).status, 200);

    // The windows outlive a restart of the server; a refused request still records the use.
    exec("UPDATE api_tokens SET last_used_at = NULL WHERE token = ?1", token);
    auto restarted = api::start_api_server(app, port);
    ASSERT_TRUE(restarted) << restarted.error();
    EXPECT_EQ(curl_get(kHttp1, *restarted->port, "/api/templates", {bearer()}).status, 429);
    EXPECT_EQ(value<std::int64_t>("SELECT last_used_at IS NOT NULL FROM api_tokens WHERE token = ?1", token), 1);
}

TEST_F(RateLimitTest, HeaderBytesOutsideAsciiOverTheWire) {
    RawClient client(port);
    auto answer = client.exchange("GET /api/templates HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                                  "\xff\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(raw_status(answer), 401);
    EXPECT_NE(answer.find(kMissing), std::string::npos);
}

// A token that a check found active a moment ago is admitted without waiting
// for the database; its use is recorded all the same.
using KnownTokenTest = ApiServerTest;

int raw_get(std::uint16_t port, std::string_view path, std::string_view token) {
    RawClient client(port);
    return raw_status(client.exchange(
        std::format("GET {} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nConnection: close\r\n\r\n", path, token)));
}

TEST_F(KnownTokenTest, AnsweredWhileTheFileIsLockedAndItsUseIsOnDiskWhenTheStopReturns) {
    using namespace std::chrono;
    // Checked on the database: the token is known from now on, and the list kept.
    ASSERT_EQ(raw_get(port, "/api/sessions", token), 200);
    {
        // A write that kept answers do not show, as every use record is.
        db::BookkeepingWrites bookkeeping;
        exec("UPDATE api_tokens SET last_used_at = NULL WHERE token = ?1", token);
    }
    auto blocker = db::Database::open(data);
    ASSERT_TRUE(blocker);
    ASSERT_TRUE(blocker->execute_batch("BEGIN IMMEDIATE"));
    const auto asked = steady_clock::now();
    EXPECT_EQ(raw_get(port, "/api/sessions", token), 200);
    EXPECT_LT(steady_clock::now() - asked, 2s) << "a check on the locked file waits 5 s";

    // The handle itself: the stop command would wait on the locked file for its setting.
    std::unique_ptr<core::ApiServerHandle> handle;
    {
        auto slot = state->api_server.lock();
        ASSERT_TRUE(slot);
        handle = std::move(**slot);
    }
    ASSERT_TRUE(handle);
    auto stopped = std::async(std::launch::async, [&] { handle.reset(); });
    EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout) << "the stop waits for the deferred use";
    ASSERT_TRUE(blocker->execute_batch("COMMIT"));
    stopped.get();
    EXPECT_EQ(value<std::int64_t>("SELECT last_used_at IS NOT NULL FROM api_tokens WHERE token = ?1", token), 1);
}

TEST_F(KnownTokenTest, RevokedTokenIsRefusedOnceTheRevocationCanBeSeen) {
    using namespace std::chrono;
    for (const bool counted : {true, false}) {
        SCOPED_TRACE(counted ? "revoked by this program" : "revoked by another program");
        auto known = db::create_api_token(**state->db.lock(), db::generate_api_token(), "c", std::nullopt);
        ASSERT_TRUE(known);
        ASSERT_EQ(raw_get(port, "/api/templates", known->token), 200);
        const auto revoked = steady_clock::now();
        if (counted) {
            exec("UPDATE api_tokens SET is_active = 0 WHERE token = ?1", known->token);
            EXPECT_EQ(raw_get(port, "/api/templates", known->token), 401);
        } else {
            // Another process's commit raises no count here: the token stays known for at most a second.
            {
                db::BookkeepingWrites unseen;
                exec("UPDATE api_tokens SET is_active = 0 WHERE token = ?1", known->token);
            }
            EXPECT_TRUE(test::wait_until([&] { return raw_get(port, "/api/templates", known->token) == 401; }, 5s));
            EXPECT_LT(steady_clock::now() - revoked, 3s);
        }
    }
}

}  // namespace
}  // namespace quorvane::test
