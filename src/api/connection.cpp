/*
 * Serves an accepted socket from its first byte until it closes. The opening bytes choose the
 * protocol, and the same buffer then goes on to the HTTP/1.1 or HTTP/2 loop; the HTTP/1.1 loop
 * reads a request, awaits the router's answer and writes it, until keep-alive ends. The shared
 * server state holds weak pointers to the connections, for the cap and for the stop notice. That
 * notice can close the socket while a read is waiting, which is why closed_ is looked at again
 * afterwards.
 */
#include "api/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <nghttp2/nghttp2.h>

#include <format>

#include "api/offload.hpp"
#include "ascii_text.hpp"

namespace quorvane::api {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Errors come back as values instead of exceptions, so each wait has to check its own.
constexpr auto kAwait = net::as_tuple(net::use_awaitable);

// The view is good only until the buffer changes, as prepare may move the bytes; run takes a new
// one on each turn.
std::string_view buffer_text(const beast::flat_buffer& buffer) {
    auto data = buffer.data();
    return {static_cast<const char*>(data.data()), data.size()};
}

}  // namespace

bool ServerShared::register_connection(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    // Connections already gone are removed first so that they do not count towards the cap.
    std::erase_if(connections_, [](const auto& w) { return w.expired(); });
    if (connections_.size() >= limits.max_connections) return false;
    connections_.push_back(connection);
    return true;
}

void ServerShared::notify_stop() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : connections_)
            if (auto c = w.lock()) open.push_back(std::move(c));
    }
    // Posting runs the stop on the connection's own executor, where its unlocked state may be
    // touched. The captured pointer keeps the connection alive until then.
    for (auto& c : open) net::post(c->executor(), [c] { c->on_server_stop(); });
}

Connection::Connection(std::shared_ptr<ServerShared> shared, net::ip::tcp::socket socket)
    : shared_(std::move(shared)), stream_(std::move(socket)), h2_idle_timer_(stream_.get_executor()) {}

Connection::~Connection() {
    if (h2_ != nullptr) nghttp2_session_del(h2_);
}

void Connection::close_socket() {
    // Makes a second call harmless: run calls this at its end even when a stop has already closed
    // the socket.
    if (closed_) return;
    closed_ = true;
    h2_idle_timer_.cancel();
    boost::system::error_code ec;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
}

void Connection::on_server_stop() {
    if (h2_ != nullptr) {
        // Streams already received still get their answers; then the connection closes.
        nghttp2_submit_goaway(h2_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(h2_), NGHTTP2_NO_ERROR,
                              nullptr, 0);
        // Submitting the GOAWAY only queues it in the session, so it still has to be flushed.
        h2_flush();
        h2_finish_if_done();
        return;
    }
    // idle_ also holds while a header is still arriving, so such a request is cut off. A busy
    // connection is left alone, and serve_http1 ends it after the answer once stopping is set.
    if (idle_) close_socket();
}

net::awaitable<void> Connection::refuse_busy() {
    constexpr std::string_view body = "Too many open connections";
    auto text = std::format(
        "HTTP/1.1 503 Service Unavailable\r\ncontent-type: {}\r\ncontent-length: {}\r\nconnection: close\r\n\r\n{}",
        kPlainTextType, body.size(), body);
    stream_.expires_after(shared_->limits.transfer_timeout);
    co_await stream_.async_write_some(net::buffer(text), kAwait);
    close_socket();
}

net::awaitable<void> Connection::run() {
    beast::flat_buffer buffer;
    // One deadline covers the whole loop and is not renewed per read, so sending a byte at a time
    // does not extend it.
    stream_.expires_after(shared_->limits.header_timeout);
    // Read until the bytes are the HTTP/2 preface or can no longer become it.
    bool http2 = false;
    for (;;) {
        auto seen = buffer_text(buffer);
        // Only the bytes both sides have are compared. "PRI" matches so far and reads on, while
        // "POST" differs at its second byte and goes to HTTP/1.1. An empty buffer matches too, so
        // the first turn reads.
        auto n = std::min(seen.size(), kH2Preface.size());
        if (seen.substr(0, n) != kH2Preface.substr(0, n)) break;
        if (n == kH2Preface.size()) {
            http2 = true;
            break;
        }
        auto [ec, got] = co_await stream_.async_read_some(buffer.prepare(4096), kAwait);
        if (ec || closed_) {
            close_socket();
            co_return;
        }
        buffer.commit(got);
    }
    if (http2) co_await serve_http2(buffer);
    else co_await serve_http1(buffer);
    close_socket();
}

net::awaitable<void> Connection::serve_http1(beast::flat_buffer& buffer) {
    const auto& limits = shared_->limits;
    for (bool first = true;; first = false) {
        idle_ = true;
        if (shared_->stopping || closed_) co_return;
        // Skipped on the first request, whose opening bytes run has already read, and when the
        // next request's bytes are already buffered. Waiting here apart lets the header timeout
        // start only once a request does.
        if (!first && buffer.size() == 0) {
            // Kept alive: wait for the next request's first byte.
            stream_.expires_after(limits.idle_timeout);
            auto [ec, got] = co_await stream_.async_read_some(buffer.prepare(4096), kAwait);
            if (ec || closed_) co_return;
            buffer.commit(got);
        }
        stream_.expires_after(limits.header_timeout);
        http::request_parser<http::string_body> parser;
        parser.header_limit(limits.max_header_bytes);
        // With a limit set, the parser would fail the header read on a large declared length.
        // Lifting it lets the request reach the router marked as too large.
        parser.body_limit(boost::none);
        auto [hec, hgot] = co_await http::async_read_header(stream_, buffer, parser, kAwait);
        if (hec || closed_) {
            // Only an oversized header gets an answer; other failures, a timeout among them, just
            // end the connection.
            if (hec == http::error::header_limit && !closed_) {
                auto text = std::string("HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\n"
                                        "connection: close\r\n\r\n");
                stream_.expires_after(limits.transfer_timeout);
                co_await stream_.async_write_some(net::buffer(text), kAwait);
            }
            co_return;
        }
        idle_ = false;

        auto& req = parser.get();
        // A declared length over the limit is caught before any more of the body is read. A
        // chunked body declares none and is caught by the parser's limit during the read below.
        bool too_large = parser.content_length() && *parser.content_length() > kMaxBodyBytes;
        if (!too_large && !parser.is_done()) {
            // Such a client may hold its body back until it sees this interim answer, so it must
            // go out before the body is read.
            if (beast::iequals(req[http::field::expect], "100-continue")) {
                http::response<http::empty_body> go_on{http::status::continue_, 11};
                stream_.expires_after(limits.transfer_timeout);
                auto [cec, cn] = co_await http::async_write(stream_, go_on, kAwait);
                if (cec) co_return;
            }
            parser.body_limit(kMaxBodyBytes);
            stream_.expires_after(limits.transfer_timeout);
            auto [bec, bgot] = co_await http::async_read(stream_, buffer, parser, kAwait);
            if (bec == http::error::body_limit) too_large = true;
            else if (bec || closed_) co_return;
        }

        ApiRequest request;
        request.method = std::string(req.method_string());
        request.target = std::string(req.target());
        // Names are lowercased so that lookups such as bearer_token's "authorization" match
        // however the client wrote them.
        for (const auto& field : req) request.headers.emplace_back(ascii_lower(field.name_string()), field.value());
        if (too_large) request.body_too_large = true;
        else request.body = std::move(req.body());
        const bool head = req.method() == http::verb::head;
        // A body left unread ends the connection after the answer.
        bool keep_alive = req.keep_alive() && !too_large;
        const unsigned version = req.version();

        // The stream's deadline acts on stream operations only, so it does not bound the time
        // spent here.
        auto response = co_await handle_off_io(shared_->router, std::move(request));
        // Checked after the wait, as the server may have begun to stop during it.
        keep_alive = keep_alive && !shared_->stopping && !closed_;

        // The body is written from where the answer holds it, a kept one shared with other answers.
        const auto content = response.content();
        http::response<http::span_body<const char>> res{static_cast<http::status>(response.status), version};
        // insert adds rather than replaces, so a header name given twice is sent twice.
        for (const auto& [name, value] : response.headers) res.insert(name, value);
        if (head) {
            // HEAD announces the length the body would have: 120 bytes of content give a
            // content-length of 120 and no body.
            res.content_length(content.size());
        } else {
            res.body() = {content.data(), content.size()};
            res.prepare_payload();
        }
        res.keep_alive(keep_alive);
        stream_.expires_after(limits.transfer_timeout);
        http::response_serializer<http::span_body<const char>> serializer(res);
        // Splitting makes the serializer treat the header as a part of its own, so that it can be
        // sent alone.
        if (head) serializer.split(true);
        auto [wec, wn] = head ? co_await http::async_write_header(stream_, serializer, kAwait)
                              : co_await http::async_write(stream_, serializer, kAwait);
        if (wec || !keep_alive) co_return;
    }
}

}  // namespace quorvane::api
