/*
 * Builds one command table from all the areas and answers both dispatching and name listing from
 * it. Whichever call comes first builds the table; after that it is only read.
 */
#include "commands/program_table.hpp"

#include "commands/registry.hpp"

namespace quorvane::commands {
namespace {

// The language guarantees that a local static is initialised once, even when threads race to the
// first call. An area's commands can be dispatched only if its function is called in here.
const core::CommandTable& program_table() {
    static const core::CommandTable table = [] {
        core::CommandTable t;
        add_logging_commands(t);
        add_dev_commands(t);
        add_setup_commands(t);
        add_settings_commands(t);
        add_session_commands(t);
        add_session_audio_commands(t);
        add_transcription_commands(t);
        add_recording_commands(t);
        add_audio_commands(t);
        add_shortcut_commands(t);
        add_summary_commands(t);
        add_template_commands(t);
        add_api_commands(t);
        add_model_commands(t);
        add_llama_server_commands(t);
        return t;
    }();
    return table;
}

}  // namespace

bool dispatch_command(const core::AppHandlePtr& app, std::string_view name, core::InvokePayload payload,
                      core::Responder respond) {
    return program_table().dispatch(app, name, std::move(payload), std::move(respond));
}

std::vector<std::string> command_names() { return program_table().names(); }

}  // namespace quorvane::commands
