// The first-run wizard's commands. The program neither checks nor requests
// system permissions: both always read "Unsupported".
#include "commands/registry.hpp"

namespace quorvane::commands {
namespace {

Json permission_status() {
    return Json{{"microphone", "Unsupported"}, {"screen_recording", "Unsupported"}};
}

}  // namespace

void add_setup_commands(core::CommandTable& table) {
    table.add("check_permissions", []() -> TextResult<Json> { return permission_status(); });
    table.add("request_permission", {"permissionType"}, [](std::string) -> TextResult<bool> { return true; });
}

}  // namespace quorvane::commands
