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

struct Listener {
    tcp::acceptor acceptor;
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

net::awaitable<void> serve_api(std::shared_ptr<Listener> listener) {
    auto& acceptor = listener->acceptor;
    auto shared = listener->shared;
    boost::system::error_code ignored;
    // The accepts after a wait's own are tried at once, and fail at once when none is waiting.
    acceptor.non_blocking(true, ignored);
    for (;;) {
        // Connections go to the I/O loops in turn; each runs wholly on its loop's one thread.
        auto [ec, socket] = co_await acceptor.async_accept(net::any_io_executor(core::runtime().io_loop()), kAwait);
        if (shared->stopping || !acceptor.is_open()) break;
        if (ec) {
            // Out of descriptors or a connection reset before it was taken: pause, go on.
            net::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(20));
            co_await pause.async_wait(kAwait);
            continue;
        }
        start_connection(shared, std::move(socket));
        // The rest of a burst of connections is taken now: none of them waits
        // for this loop's other work to end before it is served.
        for (boost::system::error_code more; !more && !shared->stopping;) {
            auto next = acceptor.accept(net::any_io_executor(core::runtime().io_loop()), more);
            if (!more) start_connection(shared, std::move(next));
        }
    }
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
    const net::any_io_executor loop = core::runtime().io_loop();
    auto acceptor = bind_first_free(loop, port_range(first_port));
    if (!acceptor) return fail_text(std::move(acceptor.error()));
    // Port 0 lets the system choose: report the port it chose.
    boost::system::error_code ec;
    const auto port = acceptor->local_endpoint(ec).port();
    logging::info(kTarget, "API server listening on http://127.0.0.1:{}", port);

    auto shared = std::make_shared<ServerShared>();
    shared->router = std::move(router);
    shared->limits = limits;
    auto listener = std::make_shared<Listener>(Listener{std::move(*acceptor), shared});
    net::co_spawn(loop, serve_api(listener), net::detached);

    auto stop = [listener, loop] {
        listener->shared->stopping = true;
        // The listener closes on its own loop; waiting for it means a
        // connection attempt after the signal is refused.
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        net::post(loop, [listener, closed] {
            boost::system::error_code ignored;
            listener->acceptor.close(ignored);
            closed->set_value();
        });
        done.wait_for(std::chrono::seconds(2));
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
