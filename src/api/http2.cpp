// The HTTP/2 side of a connection: nghttp2 parses and frames, the connection
// moves the bytes and hands each finished request stream to the router.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nghttp2/nghttp2.h>

#include <array>
#include <cstring>

#include "api/connection.hpp"
#include "api/offload.hpp"

namespace quorvane::api {
namespace {

namespace net = boost::asio;
constexpr auto kAwait = net::as_tuple(net::use_awaitable);
constexpr std::size_t kWriteChunk = 64 * 1024;

}  // namespace

// The C callbacks nghttp2 runs from inside its receive and send calls; user_data is the Connection
// given to nghttp2_session_server_new. They gather each request in h2_streams_, and a stream
// without an entry there is passed over without ending the session.
struct H2Callbacks {
    static Connection& self(void* user_data) { return *static_cast<Connection*>(user_data); }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        // Trailers are HEADERS frames of another category; taking them here would replace the
        // entry and lose the request gathered so far.
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
            self(user_data).h2_streams_[frame->hd.stream_id] = {};
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
        auto& streams = self(user_data).h2_streams_;
        auto it = streams.find(frame->hd.stream_id);
        if (it == streams.end()) return 0;
        std::string_view n(reinterpret_cast<const char*>(name), namelen);
        std::string v(reinterpret_cast<const char*>(value), valuelen);
        auto& request = it->second.request;
        // HTTP/2 sends field names in lower case, as HeaderList expects. Other pseudo-headers,
        // such as :scheme and :authority, match no branch and are dropped.
        if (n == ":method") request.method = std::move(v);
        else if (n == ":path") request.target = std::move(v);
        else if (!n.starts_with(':')) request.headers.emplace_back(std::string(n), std::move(v));
        return 0;
    }

    static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                             std::size_t len, void* user_data) {
        auto& streams = self(user_data).h2_streams_;
        auto it = streams.find(stream_id);
        if (it == streams.end()) return 0;
        auto& request = it->second.request;
        if (request.body_too_large) return 0;
        // A body of exactly 2097152 bytes is kept; one byte more frees what was gathered and sets
        // the flag. Returning 0 lets the stream run to its end, so the request is still dispatched
        // and can be answered.
        if (request.body.size() + len > kMaxBodyBytes) {
            request.body_too_large = true;
            request.body.clear();
            request.body.shrink_to_fit();
            return 0;
        }
        request.body.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        // END_STREAM comes on the HEADERS frame of a request without a body, otherwise on the last
        // DATA frame or the trailers.
        if ((frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
            auto& c = self(user_data);
            if (c.h2_streams_.contains(frame->hd.stream_id)) c.h2_dispatch(frame->hd.stream_id);
        }
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
        // A handler may still be running for this stream; h2_respond then finds no entry and drops
        // the answer.
        self(user_data).h2_streams_.erase(stream_id);
        return 0;
    }

    static nghttp2_ssize read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                                   std::uint32_t* data_flags, nghttp2_data_source*, void* user_data) {
        auto& streams = self(user_data).h2_streams_;
        auto it = streams.find(stream_id);
        if (it == streams.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        auto& s = it->second;
        // With a length of 16384, a 40000-byte body goes out as 16384, 16384 and 7232 bytes, and
        // EOF is set along with the last piece.
        auto n = std::min(length, s.out.size());
        std::memcpy(buf, s.out.data(), n);
        s.out.remove_prefix(n);
        if (s.out.empty()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<nghttp2_ssize>(n);
    }
};

// Runs the session until it is over, the socket fails or the connection closes. The buffer may
// already hold the client's first bytes, so these are parsed before any socket read.
net::awaitable<void> Connection::serve_http2(boost::beast::flat_buffer& buffer) {
    stream_.expires_never();
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) co_return;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &H2Callbacks::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2Callbacks::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &H2Callbacks::on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &H2Callbacks::on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &H2Callbacks::on_stream_close);
    int rv = nghttp2_session_server_new(&h2_, callbacks, this);
    // The session keeps its own copy of the callbacks, so the table is freed whether or not
    // creation worked.
    nghttp2_session_callbacks_del(callbacks);
    if (rv != 0) {
        h2_ = nullptr;
        co_return;
    }
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 128},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, shared_->limits.max_header_bytes},
    };
    nghttp2_submit_settings(h2_, NGHTTP2_FLAG_NONE, settings, std::size(settings));

    auto pending = buffer.data();
    if (nghttp2_session_mem_recv2(h2_, static_cast<const std::uint8_t*>(pending.data()), pending.size()) < 0) co_return;
    buffer.consume(buffer.size());
    h2_flush();
    if (h2_active_ == 0) h2_arm_idle();
    if (shared_->stopping) on_server_stop();

    std::vector<std::uint8_t> chunk(16 * 1024);
    while (!closed_ && (nghttp2_session_want_read(h2_) != 0 || nghttp2_session_want_write(h2_) != 0)) {
        auto [ec, got] = co_await stream_.socket().async_read_some(net::buffer(chunk), kAwait);
        if (ec || closed_) break;
        if (nghttp2_session_mem_recv2(h2_, chunk.data(), got) < 0) break;
        // Parsing can queue replies, such as SETTINGS and PING acknowledgements, even when no
        // request was finished.
        h2_flush();
        if (h2_active_ == 0) h2_arm_idle();
    }
    // Let the last frames go out before the socket closes.
    while (h2_writing_ && !closed_) {
        net::steady_timer wait(stream_.get_executor(), std::chrono::milliseconds(5));
        co_await wait.async_wait(kAwait);
    }
}

void Connection::h2_dispatch(std::int32_t stream_id) {
    ++h2_active_;
    h2_idle_timer_.cancel();
    // Copied, not moved: h2_respond still reads the method from the entry to recognise HEAD.
    auto request = h2_streams_[stream_id].request;
    net::co_spawn(
        executor(),
        [self = shared_from_this(), stream_id, request = std::move(request)]() mutable -> net::awaitable<void> {
            auto response = co_await handle_off_io(self->shared_->router, std::move(request));
            self->h2_respond(stream_id, std::move(response));
        },
        net::detached);
}

void Connection::h2_respond(std::int32_t stream_id, ApiResponse response) {
    --h2_active_;
    auto it = h2_streams_.find(stream_id);
    // The stream may have been reset or the connection closed while the handler ran. During a stop
    // this may have been the last request, so the closing test still has to run.
    if (closed_ || h2_ == nullptr || it == h2_streams_.end()) {
        h2_finish_if_done();
        return;
    }
    auto& stream = it->second;
    const bool head = stream.request.method == "HEAD";
    // Stored before out is set, as out views this body and read_body goes on reading it after this
    // method returns.
    stream.response = std::move(response);
    const auto& answer = stream.response;
    stream.out = head ? std::string_view() : answer.content();
    const auto status = std::to_string(answer.status);
    // HEAD announces the full content's length though no body follows.
    const auto length = std::to_string(answer.content().size());
    std::vector<nghttp2_nv> nva;
    auto add = [&nva](std::string_view name, std::string_view value) {
        nva.push_back({const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(name.data())),
                       const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())), name.size(),
                       value.size(), NGHTTP2_NV_FLAG_NONE});
    };
    // Pseudo-headers have to precede the ordinary fields.
    add(":status", status);
    for (const auto& [name, value] : answer.headers) add(name, value);
    add("content-length", length);
    nghttp2_data_provider2 provider{};
    provider.read_callback = &H2Callbacks::read_body;
    // Without a provider nghttp2 ends the stream on the HEADERS frame.
    const bool with_body = !stream.out.empty();
    // The names and values are copied by this call, so the local strings need not outlive it.
    nghttp2_submit_response2(h2_, stream_id, nva.data(), nva.size(), with_body ? &provider : nullptr);
    h2_flush();
    if (h2_active_ == 0) h2_arm_idle();
}

void Connection::h2_flush() {
    if (h2_writing_ || closed_ || h2_ == nullptr) return;
    // Set before the task starts, so further calls add no second writer; a running loop picks up
    // newly queued frames on its next pass.
    h2_writing_ = true;
    net::co_spawn(executor(), [self = shared_from_this()] { return self->h2_write_loop(); }, net::detached);
}

net::awaitable<void> Connection::h2_write_loop() {
    std::string out;
    while (!closed_) {
        out.clear();
        while (out.size() < kWriteChunk) {
            const std::uint8_t* data = nullptr;
            // The data stays valid only until the next call, hence the copy into out, which also
            // joins small frames into one write.
            auto n = nghttp2_session_mem_send2(h2_, &data);
            if (n < 0) {
                close_socket();
                break;
            }
            if (n == 0) break;
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
        if (out.empty() || closed_) break;
        auto [ec, written] = co_await net::async_write(stream_.socket(), net::buffer(out), kAwait);
        if (ec) {
            close_socket();
            break;
        }
    }
    // Cleared first, because h2_finish_if_done closes nothing while a writer is marked as running.
    h2_writing_ = false;
    h2_finish_if_done();
}

void Connection::h2_arm_idle() {
    if (closed_) return;
    // Setting a new expiry cancels the earlier wait, whose handler then returns on its error code.
    h2_idle_timer_.expires_after(shared_->limits.idle_timeout);
    h2_idle_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (ec) return;
        // An expiry already queued when a request arrives is not undone by cancel, so the count is
        // tested again.
        if (auto self = weak.lock(); self && self->h2_active_ == 0) self->close_socket();
    });
}

// Closes the socket once no writer runs and either the session wants nothing more or the server is
// stopping with no request active.
void Connection::h2_finish_if_done() {
    if (closed_ || h2_ == nullptr) return;
    const bool session_over = nghttp2_session_want_read(h2_) == 0 && nghttp2_session_want_write(h2_) == 0;
    const bool stop_done = shared_->stopping && h2_active_ == 0;
    if (!h2_writing_ && (session_over || stop_done)) close_socket();
}

}  // namespace quorvane::api
