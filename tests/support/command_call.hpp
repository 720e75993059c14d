/*
 * Turns the dispatcher's callback style into a blocking call: the answer callback fulfils a
 * promise, and the caller waits on its future. The call_command and call_table overloads only
 * choose the dispatcher and the form of the arguments, then go through call_through.
 */
#pragma once
// Calls a command through the program's real dispatcher and waits for its answer.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "core/command_table.hpp"
#include "commands/program_table.hpp"
#include "core/dispatcher.hpp"

namespace quorvane::test {

struct CommandReply {
    bool ok = false;
    Json value;  // the reply, or the error text as a JSON string

    std::string error() const { return ok || !value.is_string() ? std::string() : value.get<std::string>(); }
};

// `dispatch` is commands::dispatch_command or a table's dispatch.
template <class Dispatch>
CommandReply call_through(Dispatch&& dispatch, const core::AppHandlePtr& app, std::string_view name,
                          core::InvokePayload payload, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    // Shared with the callback, which may outlive this call when the wait times out and the answer
    // comes later.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    auto answers = std::make_shared<std::atomic<int>>(0);
    bool handled = dispatch(app, name, std::move(payload), [promise, answers](bool ok, std::string text) {
        // Counted before the promise is touched, so a second answer is reported by this message
        // rather than as a std::future_error; it throws in whichever thread answers.
        if (++*answers > 1) throw std::logic_error("a command answered twice");
        promise->set_value({ok, Json::parse(text)});
    });
    // The shell answers an unknown name itself.
    if (!handled) return {false, Json(core::command_not_found_text(name))};
    if (future.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("command did not answer");
    return future.get();
}

inline CommandReply call_command(const core::AppHandlePtr& app, std::string_view name, core::InvokePayload payload) {
    return call_through(commands::dispatch_command, app, name, std::move(payload));
}

// The lambda captures the table by reference, so the table must live until the command has
// finished with it.
inline CommandReply call_table(const core::CommandTable& table, const core::AppHandlePtr& app, std::string_view name,
                               core::InvokePayload payload) {
    auto dispatch = [&](auto&&... a) { return table.dispatch(std::forward<decltype(a)>(a)...); };
    return call_through(dispatch, app, name, std::move(payload));
}

// Takes the arguments as JSON text; malformed text throws from Json::parse before anything is
// dispatched.
inline CommandReply call_command(const core::AppHandlePtr& app, std::string_view name, const char* json_args = "{}") {
    return call_command(app, name, core::InvokePayload(Json::parse(json_args)));
}

}  // namespace quorvane::test
