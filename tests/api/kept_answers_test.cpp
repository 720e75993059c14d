// The session list and the context are kept between requests: every way the
// program writes (page commands, the API's own writes, a background task on a
// connection of its own, a transaction, a replaced transcript) must show in
// the very next answer, also while other requests keep filling the cache.
#include <gtest/gtest.h>

#include <atomic>
#include <format>
#include <functional>
#include <thread>

#include "api/answer_cache.hpp"
#include "api/api_fixture.hpp"
#include "db/segments.hpp"
#include "db/sessions.hpp"
#include "db/summaries.hpp"

namespace quorvane::test {
namespace {

class KeptAnswersTest : public ApiServerTest {
protected:
    HttpReply get(const std::string& path) { return curl_get(kHttp1, port, path, {bearer()}); }
    HttpReply send(const std::string& method, const std::string& path, std::optional<std::string> body = {}) {
        std::vector<std::string> headers{bearer()};
        if (body) headers.push_back("Content-Type: application/json");
        return curl(kHttp1, port, {.method = method, .path = path, .headers = headers, .body = body});
    }

    // Runs `write` on a connection of its own on another thread, as a background task does.
    void on_own_connection(const std::function<void(db::Database&)>& write) {
        std::thread([&] {
            auto db = db::Database::open(data);
            ASSERT_TRUE(db) << db.error().text();
            write(*db);
        }).join();
    }
};

TEST_F(KeptAnswersTest, EveryWritePathShowsInTheNextAnswer) {
    const auto id = add_session("Planning", "2025-01-01T09:00:00+01:00");
    exec("UPDATE sessions SET updated_at = 'u' WHERE id = ?1", id);
    const auto list = std::string("/api/sessions");
    const auto context = std::format("/api/sessions/{}/context", id);

    struct Case {
        std::string name;
        std::function<void()> write;
        std::string path;
        std::string shown;   // in the answer after the write ("" for none)
        int status = 200;
    };
    const std::vector<Case> cases = {
        {"page command rename", [&] { ASSERT_TRUE(call("rename_session", {{"id", id}, {"title", "Renamed"}}).ok); },
         list, R"("title":"Renamed")"},
        {"API rename", [&] { ASSERT_EQ(send("PUT", std::format("/api/sessions/{}", id), R"({"title":"Über \"API\""})").status, 200); },
         context, R"("title":"Über \"API\"")"},
        {"segments of a background task",
         [&] {
             on_own_connection([&](db::Database& db) {
                 const db::NewSegment s{id, "Ana", 0, 900, "first words", 0.5};
                 ASSERT_TRUE(db::insert_segments(db, std::span(&s, 1)));
             });
         },
         context, R"("text":"first words")"},
        {"transcript replaced",
         [&] {
             on_own_connection([&](db::Database& db) {
                 const db::NewSegment s{id, std::nullopt, 0, 900, "second take", std::nullopt};
                 ASSERT_TRUE(db::replace_segments(db, id, std::span(&s, 1)));
             });
         },
         context, R"("text":"second take")"},
        {"summary stored", [&] {
             on_own_connection([&](db::Database& db) {
                 ASSERT_TRUE(db::insert_summary(db, id, std::nullopt, "General", "Decided things", "m", 5));
             });
         },
         context, R"("content":"Decided things")"},
        {"transaction on the pages' connection",
         [&] {
             auto db = state->db.lock();
             auto tx = (*db)->transaction();
             ASSERT_TRUE(tx);
             ASSERT_TRUE((*db)->execute("UPDATE sessions SET status = 'error' WHERE id = ?1", id));
             ASSERT_TRUE(tx->commit());
         },
         list, R"("status":"error")"},
        {"a second session", [&] { add_session("Second", "2026-01-01T09:00:00+01:00"); }, list,
         R"({"sessions":[{"id":)" + std::to_string(id + 1) + R"(,"title":"Second")"},
        {"API delete", [&] { ASSERT_EQ(send("DELETE", std::format("/api/sessions/{}", id)).status, 200); }, context,
         R"({"error":"Session not found"})", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked twice, so the second answer comes from what was kept.
        const auto before = get(c.path);
        EXPECT_EQ(get(c.path).body, before.body);
        EXPECT_EQ(before.body.find(c.shown), std::string::npos) << before.body;
        c.write();
        const auto after = get(c.path);
        EXPECT_EQ(after.status, c.status);
        EXPECT_NE(after.body.find(c.shown), std::string::npos) << after.body;
        EXPECT_EQ(after.header("content-type"), "application/json");
    }
    EXPECT_EQ(get(list).body.find("Planning"), std::string::npos);
}

// Another program writing the file raises no count of this process: its change
// shows once the kept answer has aged out.
TEST_F(KeptAnswersTest, AnotherProgramsWriteShowsWithinTheAnswersLifetime) {
    const auto id = add_session("Before", "2025-01-01T09:00:00+01:00");
    exec("UPDATE sessions SET updated_at = 'u' WHERE id = ?1", id);
    ASSERT_NE(get("/api/sessions").body.find(R"("title":"Before")"), std::string::npos);
    {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open_v2((data / db::kDatabaseFileName).c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(other, 5000);
        const int rc = sqlite3_exec(other, "UPDATE sessions SET title = 'After'", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        ASSERT_EQ(rc, SQLITE_OK);
    }
    std::this_thread::sleep_for(api::AnswerCache::kMaxAge);
    EXPECT_NE(get("/api/sessions").body.find(R"("title":"After")"), std::string::npos);
}

// A GET over a raw socket with the token given; the status and the body.
std::pair<int, std::string> raw_get(std::uint16_t port, const std::string& path, const std::string& token) {
    RawClient client(port);
    if (!client.connected()) return {0, ""};
    auto answer = client.exchange(std::format("GET {} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n"
                                              "Connection: close\r\n\r\n",
                                              path, token));
    const auto end = answer.find("\r\n\r\n");
    return {raw_status(answer), end == std::string::npos ? "" : answer.substr(end + 4)};
}

TEST_F(KeptAnswersTest, AnswersReadWhileWritesLandNeverOutliveThem) {
    const auto id = add_session("T0", "2025-01-01T09:00:00+01:00");
    exec("UPDATE sessions SET updated_at = 'u' WHERE id = ?1", id);
    const auto context = std::format("/api/sessions/{}/context", id);
    // Enough rows that reading the list takes long enough for writes to land during it.
    {
        auto db = state->db.lock();
        auto tx = (*db)->transaction();
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE((*db)->execute("INSERT INTO sessions (title, status, created_at, updated_at) "
                                       "VALUES ('filler', 'completed', '2024-01-01', 'u')"));
        ASSERT_TRUE(tx->commit());
    }
    // Tokens of their own, each used fewer times than the rate limit allows.
    std::vector<std::string> tokens;
    for (int i = 0; i < 40; ++i) {
        tokens.push_back(std::format("qv_test_token_{:02}", i));
        exec("INSERT INTO api_tokens (token, client_name) VALUES (?1, 'test')", tokens.back());
    }
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    auto reader = [&](int first) {
        for (int n = 0; !done && n < 50 * 10; ++n) {
            auto [status, body] = raw_get(port, n % 2 ? context : "/api/sessions", tokens[first + n / 50]);
            if (status != 200) ++refused;
        }
    };
    std::thread a(reader, 0), b(reader, 10);
    for (int i = 1; i <= 30; ++i) {
        const auto title = std::format("T{}", i);
        if (i % 2) ASSERT_TRUE(call("rename_session", {{"id", id}, {"title", title}}).ok);
        else on_own_connection([&](db::Database& db) { ASSERT_TRUE(db::rename_session(db, id, title)); });
        const auto& token = tokens[20 + i / 2];
        const auto shown = std::format(R"("title":"{}")", title);
        EXPECT_NE(raw_get(port, "/api/sessions", token).second.find(shown), std::string::npos) << title;
        EXPECT_NE(raw_get(port, context, token).second.find(shown), std::string::npos) << title;
    }
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(refused, 0);
}

// Requests that miss one answer together wait for a single read of it; a read
// at a later generation never waits for an older one, and a refused read
// leaves each waiter to read for itself.
TEST(AnswerCache, RequestsMissingTogetherShareOneRead) {
    using namespace std::chrono_literals;
    api::AnswerCache cache;
    constexpr int kCallers = 8;
    std::atomic<int> reads{0};
    auto slow_read = [&] {
        ++reads;
        std::this_thread::sleep_for(400ms);
        return std::make_shared<const std::string>("A");
    };
    std::vector<std::shared_ptr<const std::string>> got(kCallers);
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] { got[i] = cache.find_or_read("list", 7, slow_read); });
        std::this_thread::sleep_for(150ms);
        auto later = cache.find_or_read("list", 8, [] { return std::make_shared<const std::string>("B"); });
        ASSERT_TRUE(later);
        EXPECT_EQ(*later, "B") << "a read after a later commit does not wait for the older one";
    }
    EXPECT_EQ(reads, 1);
    for (const auto& body : got) EXPECT_EQ(body.get(), got[0].get());

    std::atomic<int> refusals{0};
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&] {
                auto body = cache.find_or_read("context", 9, [&]() -> std::shared_ptr<const std::string> {
                    ++refusals;
                    std::this_thread::sleep_for(50ms);
                    return nullptr;
                });
                EXPECT_FALSE(body);
            });
    }
    EXPECT_EQ(refusals, kCallers);
}

// Under steady use a kept answer is read again before it ages out: the first
// request that finds it past half its life is told to, and only that one.
TEST(AnswerCache, TheFirstFindingPastHalfItsLifeHasItReadAgain) {
    using namespace std::chrono_literals;
    api::AnswerCache cache;
    const auto t0 = api::AnswerCache::Clock::now();
    cache.keep("list", 3, std::make_shared<const std::string>("A"), t0);
    EXPECT_FALSE(cache.find("list", 3, t0 + 100ms).read_again);
    auto due = cache.find("list", 3, t0 + api::AnswerCache::kReadAgainAfter);
    ASSERT_TRUE(due.body);
    EXPECT_TRUE(due.read_again);
    EXPECT_FALSE(cache.find("list", 3, t0 + 900ms).read_again) << "one read again is under way";
    EXPECT_FALSE(cache.find("list", 3, t0 + 1s).body);
    EXPECT_FALSE(cache.find("list", 4, t0 + 100ms).body) << "a commit since retires it whatever its age";

    auto again = cache.read("list", 3, [] { return std::make_shared<const std::string>("A2"); });
    ASSERT_TRUE(again);
    const auto now = api::AnswerCache::Clock::now();
    auto found = cache.find("list", 3, now + 100ms);
    ASSERT_TRUE(found.body);
    EXPECT_EQ(*found.body, "A2");
    EXPECT_FALSE(found.read_again);
}

}  // namespace
}  // namespace quorvane::test
