#pragma once
// What a command call carries between a page and the command table: the
// payload the page sent and the one answer it gets. The program's own table is
// assembled above the core (commands/program_table.hpp).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json.hpp"

namespace quorvane::core {

// What the page sent: a JSON value (normally an object) or raw bytes.
using InvokePayload = std::variant<Json, std::vector<std::uint8_t>>;

// Answers the calling page once: ok with the reply's compact JSON text, or
// failure with the error text encoded as a JSON string.
using Responder = std::function<void(bool ok, std::string json_text)>;

// The shell's answer for a name that is not a command: "Command {} not found".
std::string command_not_found_text(std::string_view name);

}  // namespace quorvane::core
