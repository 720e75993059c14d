/*
 * Builds a recording's path from its stored name, checking the name before the join because an
 * absolute one would replace the folder.
 */
#include "audio/recording_files.hpp"

#include <format>

#include "platform/file_names.hpp"

namespace quorvane::audio {

TextResult<std::filesystem::path> recording_path(const std::filesystem::path& data_dir, std::string_view name) {
    if (!platform::is_plain_file_name(name)) return fail_text(std::format("Invalid recording file name: {}", name));
    return data_dir / kRecordingsFolder / name;
}

}  // namespace quorvane::audio
