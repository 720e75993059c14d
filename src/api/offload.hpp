#pragma once
// Takes a request through the router's steps: the steps that can wait on the
// database (whose busy wait can last 5 seconds) run on workers of the task
// runtime and resume the connection task with the answer, so they never hold
// up the threads that move bytes. A request whose token is known and whose
// answer is kept is answered on the spot.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "api/http_message.hpp"
#include "api/router.hpp"

namespace quorvane::api {

boost::asio::awaitable<ApiResponse> handle_off_io(std::shared_ptr<const ApiRouter> router, ApiRequest request);

}  // namespace quorvane::api
