#pragma once
// Runs the router on a worker of the task runtime and resumes the connection
// task with the answer: database work (whose busy wait can last 5 seconds)
// never holds up the threads that move bytes.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "api/http_message.hpp"
#include "api/router.hpp"

namespace quorvane::api {

// Answers that never wait on the database are made on the spot.
boost::asio::awaitable<ApiResponse> handle_off_io(std::shared_ptr<const ApiRouter> router, ApiRequest request);

}  // namespace quorvane::api
