/*
 * Formats the error text naming a command that was not found.
 */
#include "core/dispatcher.hpp"

#include <format>

namespace quorvane::core {

std::string command_not_found_text(std::string_view name) { return std::format("Command {} not found", name); }

}  // namespace quorvane::core
