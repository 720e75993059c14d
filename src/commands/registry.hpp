/*
 * Declares one function for each area, all of the same shape: it receives a table and adds its
 * commands to it, so callers choose which areas a table gets.
 */
#pragma once
// Each area's file adds its commands to the program's table
// (commands/program_table.cpp calls every area once).
#include "core/command_table.hpp"

namespace quorvane::commands {

// A new area needs a declaration here and a call in program_table.cpp before the pages can reach
// its commands.
void add_logging_commands(core::CommandTable& table);
void add_dev_commands(core::CommandTable& table);
void add_setup_commands(core::CommandTable& table);
void add_settings_commands(core::CommandTable& table);
void add_session_commands(core::CommandTable& table);
void add_session_audio_commands(core::CommandTable& table);
void add_transcription_commands(core::CommandTable& table);
void add_recording_commands(core::CommandTable& table);
void add_audio_commands(core::CommandTable& table);
void add_shortcut_commands(core::CommandTable& table);
void add_summary_commands(core::CommandTable& table);
void add_template_commands(core::CommandTable& table);
void add_api_commands(core::CommandTable& table);
void add_model_commands(core::CommandTable& table);
void add_llama_server_commands(core::CommandTable& table);

}  // namespace quorvane::commands
