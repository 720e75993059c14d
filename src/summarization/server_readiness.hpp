#pragma once
// Waiting for a freshly launched llama-server child to serve requests.
//
// The manager's lock is taken once per attempt, only to ask whether the child
// still runs; it is never held during a request or the pause between
// attempts, so other users of the manager are not held up for the whole wait.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "platform/http_client.hpp"

namespace quorvane::summarization {

inline constexpr std::string_view kServerExitedText =
    "llama-server process exited unexpectedly. Check logs for details.";

struct ReadinessTiming {
    std::chrono::milliseconds limit{60'000};          // tested before each attempt
    std::chrono::milliseconds interval{500};          // pause after an attempt that failed
    std::chrono::milliseconds request_timeout{2'000}; // bounds each request, so one stuck
                                                      // request cannot hold the wait
};

// Takes the manager's lock, asks LlamaServer::is_running and releases the
// lock. No value: the lock could not be taken (a poisoned lock) and this
// attempt skips the check.
using RunningCheck = std::function<std::optional<bool>()>;

// A RunningCheck over a lock object whose lock() gives an expected-like access
// to the manager (the application's guarded value).
template <class Guard>
RunningCheck running_check(Guard& guarded) {
    return [&guarded]() -> std::optional<bool> {
        auto access = guarded.lock();
        if (!access) return std::nullopt;
        return (*access)->is_running();
    };
}

// One attempt after another of the same wait. An attempt fails the wait once
// the limit has passed or the child has exited; otherwise it asks /health and
// then, with the key, /v1/models: only our own child knows the key, so a
// stranger answering on the port never counts as ready.
class ReadinessProbe {
public:
    ReadinessProbe(std::uint16_t port, std::string api_key, ReadinessTiming timing = {});

    // true: ready (logged); false: not yet, try again after interval().
    Result<bool> attempt(const RunningCheck& running);
    std::chrono::milliseconds interval() const { return timing_.interval; }

private:
    bool answers(const std::string& path, bool with_key);

    std::uint16_t port_;
    std::string api_key_;
    ReadinessTiming timing_;
    std::chrono::steady_clock::time_point deadline_;
    platform::HttpClient client_;
};

// Blocks the calling thread between attempts.
Status wait_for_server_ready(const RunningCheck& running, std::uint16_t port, std::string api_key,
                             ReadinessTiming timing = {});

// The same wait inside a coroutine of the task runtime: the pauses free the
// worker thread; each request is bounded by request_timeout.
boost::asio::awaitable<Status> async_wait_for_server_ready(RunningCheck running, std::uint16_t port,
                                                           std::string api_key, ReadinessTiming timing = {});

}  // namespace quorvane::summarization
