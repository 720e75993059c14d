#include "core/dispatcher.hpp"

#include "commands/registry.hpp"
#include "core/command_table.hpp"

namespace quorvane::core {
namespace {

const CommandTable& program_commands() {
    static const CommandTable table = [] {
        CommandTable t;
        commands::add_all(t);
        return t;
    }();
    return table;
}

}  // namespace

bool dispatch_command(const AppHandlePtr& app, std::string_view name, InvokePayload payload, Responder respond) {
    return program_commands().dispatch(app, name, std::move(payload), std::move(respond));
}

std::vector<std::string> command_names() { return program_commands().names(); }

}  // namespace quorvane::core
