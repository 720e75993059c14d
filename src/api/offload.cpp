#include "api/offload.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>

#include "core/runtime.hpp"
#include "logging/log.hpp"

namespace quorvane::api {
namespace {

namespace net = boost::asio;

// Resumes the awaiting connection task on its own executor with `value`.
template <class Handler, class T>
void resume(Handler& handler, T value) {
    auto executor = net::get_associated_executor(handler);
    net::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
        std::move(handler)(std::move(value));
    });
}

// Runs the handler on a worker: a read in the read lane, which holds as many
// at once as there are reading connections; a write on a worker of its own,
// as its wait for the database's write lock must not hold up the reads.
net::awaitable<ApiResponse> complete_on_worker(std::shared_ptr<const ApiRouter> router, ApiRequest request,
                                               HandlerPending ready) {
    const bool read = ready.only_reads;
    auto initiate = [read, router = std::move(router), request = std::move(request),
                     ready = std::move(ready)](auto handler) mutable {
        auto lane = router->state().read_lane;
        auto job = [router = std::move(router), request = std::move(request), ready = std::move(ready),
                    handler = std::move(handler)]() mutable {
            ApiResponse response;
            try {
                response = router->complete(request, std::move(ready));
            } catch (...) {
                // The connection still gets an answer; a lock held inside stays marked.
                logging::error("quorvane_lib::api::server", "Request handler failed: {}",
                               core::describe_exception(std::current_exception()));
                response = text_response(500, "Internal Server Error");
            }
            resume(handler, std::move(response));
        };
        if (read) lane->post(std::move(job));
        else core::runtime().spawn("api request", std::move(job));
    };
    co_return co_await net::async_initiate<decltype(net::use_awaitable), void(ApiResponse)>(std::move(initiate),
                                                                                             net::use_awaitable);
}

// The token check, its outcome handed back once its round has committed; no thread waits for it.
net::awaitable<TokenCheck> check_token(const std::shared_ptr<TokenChecks>& checks, std::string token) {
    auto initiate = [&checks, token = std::move(token)](auto handler) mutable {
        checks->check_async(std::move(token), [handler = std::move(handler)](TokenCheck outcome) mutable {
            resume(handler, outcome);
        });
    };
    co_return co_await net::async_initiate<decltype(net::use_awaitable), void(TokenCheck)>(std::move(initiate),
                                                                                            net::use_awaitable);
}

}  // namespace

net::awaitable<ApiResponse> handle_off_io(std::shared_ptr<const ApiRouter> router, ApiRequest request) {
    auto begun = router->begin(request);
    if (auto* answer = std::get_if<ApiResponse>(&begun)) co_return std::move(*answer);
    auto pending = std::get<TokenPending>(std::move(begun));
    const auto& checks = router->state().token_checks;
    auto outcome = checks->check_known(pending.token);
    if (!outcome) outcome = co_await check_token(checks, pending.token);
    auto admitted = router->admit(request, pending, *outcome);
    if (auto* answer = std::get_if<ApiResponse>(&admitted)) co_return std::move(*answer);
    co_return co_await complete_on_worker(std::move(router), std::move(request),
                                          std::get<HandlerPending>(std::move(admitted)));
}

}  // namespace quorvane::api
