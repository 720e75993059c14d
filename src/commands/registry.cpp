/*
 * Adds the areas from logging to shortcuts to a table that the caller owns, one after another, and
 * keeps no state itself.
 */
#include "commands/registry.hpp"

namespace quorvane::commands {

void add_all(core::CommandTable& table) {
    add_logging_commands(table);
    add_dev_commands(table);
    add_setup_commands(table);
    add_settings_commands(table);
    add_session_commands(table);
    add_session_audio_commands(table);
    add_transcription_commands(table);
    add_recording_commands(table);
    add_audio_commands(table);
    add_shortcut_commands(table);
}

}  // namespace quorvane::commands
