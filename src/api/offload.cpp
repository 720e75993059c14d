#include "api/offload.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"
#include "logging/log.hpp"

namespace quorvane::api {

boost::asio::awaitable<ApiResponse> handle_off_io(std::shared_ptr<const ApiRouter> router, ApiRequest request) {
    if (!router->needs_database(request)) co_return router->handle(request);
    auto initiate = [router = std::move(router), request = std::move(request)](auto handler) mutable {
        core::runtime().spawn("api request", [router = std::move(router), request = std::move(request),
                                              handler = std::move(handler)]() mutable {
            ApiResponse response;
            try {
                response = router->handle(request);
            } catch (...) {
                // The connection still gets an answer; a lock held inside stays marked.
                logging::error("quorvane_lib::api::server", "Request handler failed: {}",
                               core::describe_exception(std::current_exception()));
                response = text_response(500, "Internal Server Error");
            }
            auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::post(executor, [handler = std::move(handler), response = std::move(response)]() mutable {
                std::move(handler)(std::move(response));
            });
        });
    };
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(ApiResponse)>(
        std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace quorvane::api
