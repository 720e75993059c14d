// Build information for the pages: this is never a development build.
#include "commands/registry.hpp"

namespace quorvane::commands {

void add_dev_commands(core::CommandTable& table) {
    table.add("is_dev_mode", []() -> TextResult<bool> { return false; });
}

}  // namespace quorvane::commands
