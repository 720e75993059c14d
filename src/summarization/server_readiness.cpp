/*
 * Polls a local llama-server until it serves requests, the time limit passes or the child exits.
 * The blocking wait and the coroutine both loop over a ReadinessProbe, so the checks and their
 * order live in `attempt` alone. An error from it ends the wait, while false leads to a pause and
 * another try.
 */
#include "summarization/server_readiness.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <format>
#include <thread>

#include "logging/log.hpp"
#include "summarization/llama_server.hpp"

namespace quorvane::summarization {
using std::chrono::steady_clock;

// The deadline is fixed here, so build the probe when the wait begins.
ReadinessProbe::ReadinessProbe(std::uint16_t port, std::string api_key, ReadinessTiming timing)
    : port_(port), api_key_(std::move(api_key)), timing_(timing), deadline_(steady_clock::now() + timing.limit) {}

bool ReadinessProbe::answers(const std::string& path, bool with_key) {
    platform::HttpRequest request;
    request.url = std::format("http://127.0.0.1:{}{}", port_, path);
    if (with_key) request.headers.push_back({"Authorization", "Bearer " + api_key_});
    request.connect_timeout = timing_.request_timeout;
    request.timeout = timing_.request_timeout;
    auto response = client_.send(request);
    // A failed request and a status such as 503 both count as not ready yet.
    return response && response->head.status >= 200 && response->head.status <= 299;
}

Result<bool> ReadinessProbe::attempt(const RunningCheck& running) {
    if (steady_clock::now() > deadline_) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timing_.limit).count();
        return fail(AppError::general(std::format("llama-server failed to become ready within {} seconds", seconds)));
    }
    // An empty optional does not equal false, so an unknown state lets the attempt go on;
    // `!running()` would mistake it for an exit.
    if (running() == false) return fail(AppError::general(std::string(kServerExitedText)));
    if (!answers("/health", false) || !answers("/v1/models", true)) return false;
    logging::info(kServerLogTarget, "llama-server is ready on port {}", port_);
    return true;
}

Status wait_for_server_ready(const RunningCheck& running, std::uint16_t port, std::string api_key,
                             ReadinessTiming timing) {
    ReadinessProbe probe(port, std::move(api_key), timing);
    for (;;) {
        auto ready = probe.attempt(running);
        if (!ready) return fail(std::move(ready.error()));
        if (*ready) return {};
        std::this_thread::sleep_for(probe.interval());
    }
}

// Parameters are taken by value so that the coroutine frame owns them across suspensions.
boost::asio::awaitable<Status> async_wait_for_server_ready(RunningCheck running, std::uint16_t port,
                                                           std::string api_key, ReadinessTiming timing) {
    ReadinessProbe probe(port, std::move(api_key), timing);
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    for (;;) {
        auto ready = probe.attempt(running);
        if (!ready) co_return fail(std::move(ready.error()));
        if (*ready) co_return Status{};
        pause.expires_after(probe.interval());
        co_await pause.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace quorvane::summarization
