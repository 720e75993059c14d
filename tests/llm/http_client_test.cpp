// The HTTP client against small loopback servers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <format>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/unique_fd.hpp"
#include "support/free_port.hpp"
#include "support/loopback_http_server.hpp"

using namespace quorvane;
using namespace quorvane::platform;
using namespace std::chrono_literals;

namespace {

// Answers each connection by its handler, which sees the request's head and
// body and returns the bytes to send (an empty answer: the connection is held
// open without a word until the server goes). The connection is closed after
// the answer.
class LoopbackServer {
public:
    using Handler = std::function<std::string(const std::string& request)>;

    // Wraps a fixed answer in a handler that ignores the request. The text must not be empty,
    // since an empty answer means holding the connection open.
    explicit LoopbackServer(std::string response)
        : LoopbackServer([response = std::move(response)](const std::string&) { return response; }) {}
    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname then writes
    // the chosen one back into the same struct. The thread starts last, when the port is known and
    // every member it uses exists.
    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_.get(), 8) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback interface");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down makes the blocked accept fail, which ends serve() and lets the
    // join return. Held connections are shut down too, so a client still waiting on one sees its
    // end.
    ~LoopbackServer() {
        ::shutdown(listener_.get(), SHUT_RDWR);  // ends the accept below
        {
            std::lock_guard lock(mutex_);
            for (auto& held : held_) ::shutdown(held.get(), SHUT_RDWR);
        }
        thread_.join();
    }

    std::string url(std::string_view path) const { return std::format("http://127.0.0.1:{}{}", port_, path); }
    std::uint16_t port() const { return port_; }
    // Returns a copy made under the lock, because the server thread may be appending at that
    // moment.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Serves one connection at a time on the server's thread. The request is recorded before the
    // answer goes out, so a client that has its answer will find its request in requests().
    void serve() {
        for (;;) {
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) return;
            const std::string request = read_request(connection.get());
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            // Called without the lock, so a slow handler does not block requests().
            const std::string response = handler_(request);
            if (response.empty()) {
                std::lock_guard lock(mutex_);
                // Moving the connection out of the loop's scope is what keeps it open; otherwise
                // its destructor would close it at the end of this round.
                held_.push_back(std::move(connection));
                continue;
            }
            (void)::send(connection.get(), response.data(), response.size(), MSG_NOSIGNAL);
        }
    }

    // The head, then as many body bytes as its Content-Length names.
    static std::string read_request(int fd) {
        // `wanted` stays npos until the blank line that ends the head is in, and then holds the
        // full size of the request. With the head's end at 100 and a Content-Length of 13 it
        // becomes 100 + 4 + 13 = 117.
        std::string request;
        char buffer[1024];
        std::size_t wanted = std::string::npos;
        for (;;) {
            if (wanted == std::string::npos) {
                if (const auto end = request.find("\r\n\r\n"); end != std::string::npos) {
                    std::size_t body = 0;
                    // The bound `at < end` ignores a match inside the body. The search is
                    // case-sensitive, and 16 is the length of "Content-Length: ", so stoul starts
                    // on the digits and stops at the line break. Without the header the body
                    // counts as empty.
                    if (const auto at = request.find("Content-Length: "); at != std::string::npos && at < end)
                        body = std::stoul(request.substr(at + 16));
                    wanted = end + 4 + body;
                }
            }
            if (wanted != std::string::npos && request.size() >= wanted) return request;
            const auto n = ::read(fd, buffer, sizeof buffer);
            // A client that closes early, or a read error, returns whatever has arrived, so a
            // partial request is recorded too.
            if (n <= 0) return request;
            request.append(buffer, static_cast<std::size_t>(n));
        }
    }

    Handler handler_;
    UniqueFd listener_;
    // Written before the thread starts and not changed afterwards, so it is read without the lock.
    std::uint16_t port_ = 0;
    // Guards requests_ and held_, the two members that both the server's thread and the test's
    // thread touch.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    // Only grows: an unanswered connection stays here until the server is destroyed.
    std::vector<UniqueFd> held_;
    std::thread thread_;
};

// Leaves the method and the idle limit at HttpRequest's defaults; a test that needs an idle limit
// sets it on the result.
HttpRequest get(std::string url, std::vector<HttpHeader> headers = {}, std::chrono::milliseconds timeout = 0ms) {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.timeout = timeout;
    return request;
}

// The exception has to come out of stream() itself and not turn into an HttpError. The second
// request runs through the same client, so a transfer left half-finished by the throw would show
// there.
TEST(HttpClient, ASinkThatThrowsReachesTheCallerAndTheClientStaysUsable) {
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    HttpClient client;
    HttpRequest request;
    request.url = server.url("/events");

    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void, which does not fit a sink that returns bool.
    auto throwing_sink = [](const HttpHead&, std::string_view) -> bool { throw std::runtime_error("sink failed"); };
    EXPECT_THROW((void)client.stream(request, throwing_sink), std::runtime_error);

    auto response = client.send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->body, "hello");
}

TEST(HttpClient, RequestGoesOutAsWrittenAndTheAnswerComesBackWhole) {
    LoopbackServer server("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Twice: one\r\n"
                          "x-twice: two\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"id\":\"a\"}\n");
    HttpClient client;
    HttpRequest request;
    request.method = "PUT";
    request.url = server.url("/items/a?x=1");
    request.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
    // The "ä" takes two bytes in UTF-8, so the body is 13 bytes for 12 characters. A length
    // counted in characters would make the server stop reading one byte short.
    request.body = R"({"name":"ä"})";

    auto response = client.send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->head.status, 201);
    EXPECT_EQ(response->body, "{\"id\":\"a\"}\n");
    // Asserted first because a missing header is a null pointer and the next line dereferences it.
    // The differing spellings check that the lookup ignores case.
    ASSERT_NE(response->head.header("content-type"), nullptr);
    EXPECT_EQ(*response->head.header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(*response->head.header("x-twice"), "one") << "the first of a repeated header";
    EXPECT_EQ(response->head.content_length(), 11u);
    EXPECT_EQ(response->head.header("missing"), nullptr);

    const auto requests = server.requests();
    // One recorded request also means that the client neither retried nor probed first.
    ASSERT_EQ(requests.size(), 1u);
    const std::string& sent = requests[0];
    EXPECT_TRUE(sent.starts_with("PUT /items/a?x=1 HTTP/1.1\r\n")) << sent;
    EXPECT_NE(sent.find("\r\nAuthorization: Bearer k\r\n"), std::string::npos) << sent;
    EXPECT_LT(sent.find("Authorization:"), sent.find("Content-Type:")) << "headers go in the given order";
    EXPECT_EQ(sent.find("Expect:"), std::string::npos) << "no 100-continue round trip";
    // The body must follow the blank line directly and be the last thing sent, with no bytes added
    // after it.
    EXPECT_TRUE(sent.ends_with("\r\n\r\n" + request.body)) << sent;
}

TEST(HttpClient, RedirectsAreFollowedOnlyToTheWebSchemes) {
    // Comes before `moved`, whose answer needs this server's port for its Location header.
    LoopbackServer target("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nhere");
    LoopbackServer moved(std::format("HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Length: 0\r\n"
                                     "Connection: close\r\n\r\n", target.url("/new")));
    LoopbackServer elsewhere("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n"
                             "Connection: close\r\n\r\n");
    HttpClient client;
    HttpRequest request;
    request.url = moved.url("/old");
    auto followed = client.send(request);
    ASSERT_TRUE(followed.has_value()) << followed.error().message;
    EXPECT_EQ(followed->head.status, 200);
    EXPECT_EQ(followed->body, "here");
    EXPECT_EQ(followed->head.header("location"), nullptr) << "the head is the final response's";
    ASSERT_EQ(target.requests().size(), 1u);
    // The path comes from the Location header, not from the first request's "/old".
    EXPECT_TRUE(target.requests()[0].starts_with("GET /new ")) << target.requests()[0];

    request.url = elsewhere.url("/old");
    auto refused = client.send(request);
    ASSERT_FALSE(refused.has_value());
    // Counted as Send although a 302 head did arrive: the head of a redirect is not the final
    // response's, so to the caller no answer has begun.
    EXPECT_EQ(refused.error().stage, HttpError::Stage::Send);
}

// The stage is what a caller can act on: Send means that no final head was received, Body that the
// answer had begun. Each case provokes one kind of failure and checks that it lands on the right
// side.
TEST(HttpClient, FailuresTellWhetherAHeadArrived) {
    using Stage = HttpError::Stage;
    LoopbackServer silent([](const std::string&) { return std::string(); });
    // Announces ten bytes, sends four and closes, so the head is complete and the body is six
    // bytes short.
    LoopbackServer cut_short("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nhalf");
    LoopbackServer fine("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    struct Case {
        const char* what;
        HttpRequest request;
        Stage stage;
        std::optional<std::string> message;  // when the text is the client's own
    };
    const Case cases[] = {
        {"nothing listens", get(std::format("http://127.0.0.1:{}/", test::free_loopback_port())), Stage::Send, {}},
        {"no answer within the limit", get(silent.url("/"), {}, 300ms), Stage::Send, {}},
        {"the body ends early", get(cut_short.url("/")), Stage::Body, {}},
        {"a line break in a header", get(fine.url("/"), {{"X-Evil", "a\r\nInjected: 1"}}), Stage::Send,
         "invalid header: X-Evil"},
        {"a colon in a header name", get(fine.url("/"), {{"X:Y", "1"}}), Stage::Send, "invalid header: X:Y"},
        {"another scheme", get("ftp://127.0.0.1/x"), Stage::Send, {}},
    };
    // One client goes through all the cases, so a failure that spoiled its state would upset the
    // cases after it.
    HttpClient client;
    for (const auto& c : cases) {
        const auto began = std::chrono::steady_clock::now();
        auto response = client.send(c.request);
        ASSERT_FALSE(response.has_value()) << c.what;
        EXPECT_EQ(response.error().stage, c.stage) << c.what;
        EXPECT_FALSE(response.error().message.empty()) << c.what;
        if (c.message) {
            EXPECT_EQ(response.error().message, *c.message) << c.what;
        }
        // A wide bound that catches a hang, not a measure of speed. Most of these requests carry a
        // zero timeout, so nothing else in the test would end a stuck one.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << c.what;
    }
    // Both header cases aim at this server, so an empty list proves that they were refused before
    // anything was sent. The check has to stand before the transfer below, which does reach it.
    EXPECT_TRUE(fine.requests().empty()) << "a refused header sends nothing";

    // The receiver stops a transfer: a Body failure of its own.
    const HttpRequest request = get(fine.url("/"));
    std::string seen;
    // Returning false on the first chunk ends the transfer. The server sends the head and the five
    // bytes in a single send, which is why the whole "hello" can be expected even so.
    auto stopped = client.stream(request, [&](const HttpHead& head, std::string_view chunk) {
        EXPECT_EQ(head.status, 200);
        seen.append(chunk);
        return false;
    });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().stage, Stage::Body);
    EXPECT_EQ(stopped.error().message, "transfer stopped by the receiver");
    EXPECT_EQ(seen, "hello");
}

// A loopback HTTPS server is trusted only through the authority that signed
// its certificate; without it the handshake fails and no request is sent.
TEST(HttpClient, LoopbackTlsIsTrustedOnlyThroughTheAuthorityThatSignedIt) {
    test::LoopbackHttpServer server;
    // Never contacted: it only supplies an authority that did not sign the first server's
    // certificate.
    test::LoopbackHttpServer stranger;
    server.route("/", test::ScriptedResponse::body("secure"));
    HttpClient client;
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> authority;
    };
    const Case refused[] = {{"the system's authorities", std::nullopt}, {"another authority", stranger.ca_file()}};
    for (const auto& c : refused) {
        // Lives for one round, so the trust set up for one case is gone before the next begins. In
        // the first case it stays empty and the system's authorities decide.
        std::optional<test::TrustLoopbackAuthority> trust;
        if (c.authority) trust.emplace(*c.authority);
        auto response = client.send(get(server.url("/")));
        ASSERT_FALSE(response.has_value()) << c.what;
        EXPECT_EQ(response.error().stage, HttpError::Stage::Send) << c.what;
        EXPECT_FALSE(response.error().message.empty()) << c.what;
    }
    // Checked before the trusted request below, which would add an entry.
    EXPECT_TRUE(server.requests().empty()) << "nothing is sent over an unchecked connection";

    // The same client was refused twice by now, so this also shows that it remembers neither the
    // failure nor the earlier authority.
    test::TrustLoopbackAuthority trust{server.ca_file()};
    auto response = client.send(get(server.url("/")));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->body, "secure");
}

// The idle limit counts from the last byte: an answer that falls silent ends
// after it, before or after its head, while one that keeps trickling in
// finishes even when the whole takes longer than the limit.
TEST(HttpClient, AnAnswerThatFallsSilentEndsAfterTheIdleLimit) {
    using Stage = HttpError::Stage;
    LoopbackServer silent([](const std::string&) { return std::string(); });
    test::LoopbackHttpServer server(test::LoopbackHttpServer::Scheme::Http);
    auto stalls = test::ScriptedResponse::body("half");
    // Four bytes of an announced ten, after which the stall keeps the connection open. Closing it
    // instead would end the body early, which is a different failure from falling silent.
    stalls.declared_length = 10;
    stalls.stall = true;
    server.route("/stalls", stalls);
    auto trickles = test::ScriptedResponse::body("");
    // Ten parts spaced 300 ms apart take about three seconds, longer than the two-second limit,
    // while each pause stays far below it. A limit on the whole transfer would fail here; an idle
    // limit must not.
    for (int i = 0; i < 10; ++i) trickles.parts.push_back({"ab", 1, 300ms});
    server.route("/trickles", trickles);

    struct Case {
        const char* what;
        std::string url;
        // Empty when the request is expected to succeed.
        std::optional<Stage> failure;
    };
    const Case cases[] = {
        {"silent before the head", silent.url("/"), Stage::Send},
        {"silent inside the body", server.url("/stalls"), Stage::Body},
        {"slow but never idle", server.url("/trickles"), std::nullopt},
    };
    HttpClient client;
    for (const auto& c : cases) {
        HttpRequest request = get(c.url);
        // Only the idle limit is set. The overall timeout stays at the zero that get() passes, so
        // the messages checked below can come from the idle limit alone.
        request.idle_timeout = 2s;
        const auto began = std::chrono::steady_clock::now();
        auto response = client.send(request);
        const auto took = std::chrono::steady_clock::now() - began;
        if (!c.failure) {
            ASSERT_TRUE(response.has_value()) << c.what << ": " << response.error().message;
            // Ten times "ab": no part was lost on the way.
            EXPECT_EQ(response->body, "abababababababababab") << c.what;
            continue;
        }
        ASSERT_FALSE(response.has_value()) << c.what;
        EXPECT_EQ(response.error().stage, *c.failure) << c.what;
        EXPECT_EQ(response.error().message, "no data received for 2 seconds") << c.what;
        // The lower bound rules out a request that failed at once for some other reason.
        EXPECT_GE(took, 2s) << c.what;
        EXPECT_LT(took, 30s) << c.what;
    }
}

}  // namespace
