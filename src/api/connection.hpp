#pragma once
// One accepted connection of the local HTTP server. Its first bytes decide the
// protocol: the HTTP/2 client preface goes to nghttp2, anything else to
// Beast's HTTP/1.1 parser. Everything of a connection runs on its I/O loop's one thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/http_message.hpp"
#include "api/router.hpp"
#include "api/server.hpp"

struct nghttp2_session;

namespace quorvane::api {

class Connection;

// What a server's connections share: the router, the limits, the stop flag
// and the list of open connections (for the cap and the shutdown).
struct ServerShared {
    std::shared_ptr<const ApiRouter> router;
    ServerLimits limits;
    std::atomic<bool> stopping{false};

    // False when the cap is reached; the connection is then not registered.
    bool register_connection(const std::shared_ptr<Connection>& connection);
    // Tells every open connection that the server stops.
    void notify_stop();

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Connection>> connections_;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<ServerShared> shared, boost::asio::ip::tcp::socket socket);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    boost::asio::any_io_executor executor() { return stream_.get_executor(); }

    // Serves the connection until it closes.
    boost::asio::awaitable<void> run();
    // Answers 503 and closes: the server is at its connection cap.
    boost::asio::awaitable<void> refuse_busy();
    // The server stops: idle connections close, busy ones close after their answers.
    void on_server_stop();

private:
    struct H2Stream {
        ApiRequest request;
        ApiResponse response;  // holds the body while it is sent
        std::string_view out;  // what is left of the body to send
    };

    boost::asio::awaitable<void> serve_http1(boost::beast::flat_buffer& buffer);
    boost::asio::awaitable<void> serve_http2(boost::beast::flat_buffer& buffer);
    void close_socket();

    // HTTP/2
    void h2_dispatch(std::int32_t stream_id);
    void h2_respond(std::int32_t stream_id, ApiResponse response);
    void h2_flush();
    boost::asio::awaitable<void> h2_write_loop();
    void h2_arm_idle();
    void h2_finish_if_done();
    friend struct H2Callbacks;

    std::shared_ptr<ServerShared> shared_;
    boost::beast::tcp_stream stream_;
    bool idle_ = true;     // no request under way (HTTP/1.1)
    bool closed_ = false;
    nghttp2_session* h2_ = nullptr;
    std::map<std::int32_t, H2Stream> h2_streams_;
    int h2_active_ = 0;    // requests handed to the router and not yet answered
    bool h2_writing_ = false;
    boost::asio::steady_timer h2_idle_timer_;
};

}  // namespace quorvane::api
