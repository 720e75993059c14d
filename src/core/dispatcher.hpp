#pragma once
// The command bridge: pages call named commands with one JSON argument object;
// each call runs as a task of its own and answers once.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_handle.hpp"

namespace quorvane::core {

// What the page sent: a JSON value (normally an object) or raw bytes.
using InvokePayload = std::variant<Json, std::vector<std::uint8_t>>;

// Answers the calling page once: ok with the reply's compact JSON text, or
// failure with the error text encoded as a JSON string.
using Responder = std::function<void(bool ok, std::string json_text)>;

// Starts the named command as a task and returns true; returns false without
// answering for a name that is not a command (the shell then answers
// "Command {} not found").
bool dispatch_command(const AppHandlePtr& app, std::string_view name, InvokePayload payload, Responder respond);

// The names of the program's commands, sorted.
std::vector<std::string> command_names();

// The shell's answer for a name that is not a command: "Command {} not found".
std::string command_not_found_text(std::string_view name);

}  // namespace quorvane::core
