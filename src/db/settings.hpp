#pragma once
// The settings table: the program's whole configuration, key to text value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/database.hpp"

namespace quorvane::db {

namespace setting {
inline constexpr std::string_view kTranscriptionModel = "transcription_model";
inline constexpr std::string_view kSummarizationModel = "summarization_model";
inline constexpr std::string_view kInputDevice = "input_device";
inline constexpr std::string_view kRecordSystemAudio = "record_system_audio";
inline constexpr std::string_view kKeepAudioFiles = "keep_audio_files";
inline constexpr std::string_view kGlobalShortcutEnabled = "global_shortcut_enabled";
inline constexpr std::string_view kGlobalShortcutKey = "global_shortcut_key";
inline constexpr std::string_view kAutoTranscribe = "auto_transcribe";
inline constexpr std::string_view kAutoSummary = "auto_summary";
inline constexpr std::string_view kAutoSummaryTemplate = "auto_summary_template";
inline constexpr std::string_view kApiEnabled = "api_enabled";
inline constexpr std::string_view kApiPort = "api_port";
inline constexpr std::string_view kTimeFormat = "time_format";
inline constexpr std::string_view kSetupCompleted = "setup_completed";
inline constexpr std::string_view kShowRecorderOnStart = "show_recorder_on_start";
}  // namespace setting

struct DefaultSetting {
    std::string_view key;
    std::string_view value;
};

// The fifteen defaults, in the order the seed inserts them.
inline constexpr DefaultSetting kDefaultSettings[] = {
    {setting::kTranscriptionModel, "whisper-small-en"},
    {setting::kSummarizationModel, "qwen3-4b-q4"},
    {setting::kInputDevice, "default"},
    {setting::kRecordSystemAudio, "true"},
    {setting::kKeepAudioFiles, "true"},
    {setting::kGlobalShortcutEnabled, "true"},
    {setting::kGlobalShortcutKey, "CmdOrCtrl+Shift+R"},
    {setting::kAutoTranscribe, "true"},
    {setting::kAutoSummary, "true"},
    {setting::kAutoSummaryTemplate, "general"},
    {setting::kApiEnabled, "false"},
    {setting::kApiPort, "9876"},
    {setting::kTimeFormat, "24h"},
    {setting::kSetupCompleted, "false"},
    {setting::kShowRecorderOnStart, "true"},
};

inline constexpr std::uint16_t kDefaultApiPort = 9876;

// Inserts the default pairs whose key has no row; stored values stay.
Status seed_default_settings(Database& db);
// The stored value, or absent when the key has no row.
Result<std::optional<std::string>> get_setting_value(Database& db, std::string_view key);
// Inserts the pair or replaces the stored value.
Status upsert_setting(Database& db, std::string_view key, std::string_view value);
// Every stored pair, in no particular order.
Result<std::unordered_map<std::string, std::string>> get_all_settings(Database& db);

// How readers take the stored texts.
// True only for exactly "true": no other case, no blanks.
bool is_true(std::string_view value);
// A flag is on only when its text `is_true`; a missing row gives `when_missing`.
bool flag_is_on(const std::optional<std::string>& value, bool when_missing);
// Decimal 0..65535 with an optional single leading "+"; nothing else.
std::optional<std::uint16_t> parse_port(std::string_view text);
// The stored port when it parses, else 9876.
std::uint16_t api_port_from_text(const std::optional<std::string>& value);
// The 12-hour clock only for exactly "12h".
bool uses_12_hour_clock(const std::optional<std::string>& value);

}  // namespace quorvane::db
