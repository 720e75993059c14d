#pragma once
// The program's command table: every area's page commands, assembled once
// when first needed. The shell dispatches the pages' calls through it.
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"

namespace quorvane::commands {

// Starts the named command as a task and returns true; returns false without
// answering for a name that is not a command (the shell then answers
// "Command {} not found").
bool dispatch_command(const core::AppHandlePtr& app, std::string_view name, core::InvokePayload payload,
                      core::Responder respond);

// The names of the program's commands, sorted.
std::vector<std::string> command_names();

}  // namespace quorvane::commands
