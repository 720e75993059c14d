// The HTTP client against a small loopback server.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <format>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/http_client.hpp"
#include "platform/unique_fd.hpp"

using namespace quorvane;
using namespace quorvane::platform;

namespace {

// Answers every connection with one fixed response, then closes it.
class LoopbackServer {
public:
    explicit LoopbackServer(std::string response) : response_(std::move(response)) {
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
    ~LoopbackServer() {
        ::shutdown(listener_.get(), SHUT_RDWR);  // ends the accept below
        thread_.join();
    }

    std::string url(std::string_view path) const { return std::format("http://127.0.0.1:{}{}", port_, path); }

private:
    void serve() {
        for (;;) {
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) return;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::read(connection.get(), buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            (void)::send(connection.get(), response_.data(), response_.size(), MSG_NOSIGNAL);
        }
    }

    std::string response_;
    UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(HttpClient, ASinkThatThrowsReachesTheCallerAndTheClientStaysUsable) {
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    HttpClient client;
    HttpRequest request;
    request.url = server.url("/events");

    auto throwing_sink = [](const HttpHead&, std::string_view) -> bool { throw std::runtime_error("sink failed"); };
    EXPECT_THROW((void)client.stream(request, throwing_sink), std::runtime_error);

    auto response = client.send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->body, "hello");
}

}  // namespace
