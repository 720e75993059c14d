#include "commands/registry.hpp"

namespace quorvane::commands {

void add_all(core::CommandTable& table) {
    add_logging_commands(table);
    add_dev_commands(table);
    add_setup_commands(table);
}

}  // namespace quorvane::commands
