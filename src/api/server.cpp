#include "api/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <format>
#include <future>

#include "api/connection.hpp"
#include "core/runtime.hpp"
#include "logging/log.hpp"
#include "platform/socket_handles.hpp"

namespace quorvane::api {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::string_view kTarget = "quorvane_lib::api::server";
constexpr auto kAwait = net::as_tuple(net::use_awaitable);

// The listening socket, with an acceptor of its own on every I/O loop: the
// loop that takes a connection serves it, with no hand-over to another
// thread, and a busy loop leaves new connections to the idle ones.
struct Listener {
    std::vector<tcp::acceptor> acceptors;
    std::shared_ptr<ServerShared> shared;
};

TextResult<tcp::acceptor> bind_first_free(const net::any_io_executor& executor, PortRange range) {
    boost::system::error_code last_error;
    for (std::uint32_t port = range.first;; ++port) {
        tcp::acceptor acceptor(executor);
        boost::system::error_code ec;
        const int fd = platform::open_tcp4_socket();
        if (fd < 0) ec.assign(errno, boost::system::system_category());
        else acceptor.assign(tcp::v4(), fd, ec);
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind({net::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)}, ec);
        if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (!ec) return acceptor;
        last_error = ec;
        if (port >= range.last) break;
    }
    return fail_text(std::format("Failed to bind to ports {}-{}: {}", range.first, range.last, last_error.message()));
}

// Starts an accepted connection on the I/O loop its socket was accepted onto.
void start_connection(const std::shared_ptr<ServerShared>& shared, tcp::socket socket) {
    platform::close_on_exec(socket.native_handle());
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(shared, std::move(socket));
    if (!shared->register_connection(connection)) {
        net::co_spawn(connection->executor(), [connection] { return connection->refuse_busy(); }, net::detached);
        return;
    }
    net::co_spawn(connection->executor(), [connection] { return connection->run(); }, net::detached);
}

net::awaitable<void> serve_api(std::shared_ptr<Listener> listener, std::size_t index) {
    auto& acceptor = listener->acceptors[index];
    auto shared = listener->shared;
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(kAwait);
        if (shared->stopping || !acceptor.is_open()) break;
        if (ec) {
            // Out of descriptors or a connection reset before it was taken: pause, go on.
            net::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(20));
            co_await pause.async_wait(kAwait);
            continue;
        }
        start_connection(shared, std::move(socket));
        // The new connection starts before this loop takes another: the rest
        // of a burst goes to whichever loops are free meanwhile.
        co_await net::post(acceptor.get_executor(), net::use_awaitable);
    }
    boost::system::error_code ignored;
    acceptor.close(ignored);
}

}  // namespace

PortRange port_range(std::uint16_t first) {
    // In 32 bits, so the range near the top ends at 65535 instead of wrapping to low ports.
    const std::uint32_t last = std::min<std::uint32_t>(std::uint32_t{first} + 10, 65535);
    return {first, static_cast<std::uint16_t>(last)};
}

TextResult<ApiServerHandle> serve_router(std::shared_ptr<const ApiRouter> router, std::uint16_t first_port,
                                         ServerLimits limits) {
    const auto loops = core::runtime().io_loops();
    auto first = bind_first_free(loops.front(), port_range(first_port));
    if (!first) return fail_text(std::move(first.error()));
    // Port 0 lets the system choose: report the port it chose.
    boost::system::error_code ec;
    const auto port = first->local_endpoint(ec).port();
    auto shared = std::make_shared<ServerShared>();
    shared->router = std::move(router);
    shared->limits = limits;
    auto listener = std::make_shared<Listener>(Listener{{}, shared});
    const int fd = first->native_handle();
    listener->acceptors.push_back(std::move(*first));
    for (std::size_t i = 1; i < loops.size(); ++i) {
        tcp::acceptor more(loops[i]);
        const int copy = platform::duplicate_socket(fd);
        if (copy < 0) break;  // the loops that have one serve
        more.assign(tcp::v4(), copy, ec);
        if (ec) {
            platform::close_socket(copy);
            break;
        }
        listener->acceptors.push_back(std::move(more));
    }
    logging::info(kTarget, "API server listening on http://127.0.0.1:{}", port);
    for (std::size_t i = 0; i < listener->acceptors.size(); ++i)
        net::co_spawn(listener->acceptors[i].get_executor(), serve_api(listener, i), net::detached);

    auto stop = [listener] {
        listener->shared->stopping = true;
        // Each acceptor closes on its own loop; waiting for all of them means
        // a connection attempt after the signal is refused.
        std::vector<std::future<void>> closed;
        for (auto& acceptor : listener->acceptors) {
            auto done = std::make_shared<std::promise<void>>();
            closed.push_back(done->get_future());
            net::post(acceptor.get_executor(), [&acceptor, listener, done] {
                boost::system::error_code ignored;
                acceptor.close(ignored);
                done->set_value();
            });
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (auto& c : closed) c.wait_until(until);
        listener->shared->notify_stop();
        // Every use admitted before is on disk once the stop returns; requests still under way record their own.
        if (const auto& router = listener->shared->router) router->state().token_checks->stop_deferring();
    };
    return ApiServerHandle(std::move(stop), port);
}

TextResult<ApiServerHandle> spawn_api_server(const core::AppHandlePtr& app, std::uint16_t first_port,
                                             ServerLimits limits) {
    auto dir = app->app_data_dir();
    if (!dir) return fail_text(dir.error().text());
    auto db = db::Database::open(*dir);
    if (!db) return fail_text(db.error().text());
    // Every protected request records its token's use: without this each one waits for the disk.
    (void)db::relax_commit_sync(*db);
    auto router = std::make_shared<const ApiRouter>(build_api_router(make_api_state(app, std::move(*db))));
    return serve_router(std::move(router), first_port, limits);
}

}  // namespace quorvane::api
