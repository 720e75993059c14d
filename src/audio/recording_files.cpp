#include "audio/recording_files.hpp"

#include <format>

namespace quorvane::audio {

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           name.find("..") == std::string_view::npos && name != ".";
}

TextResult<std::filesystem::path> recording_path(const std::filesystem::path& data_dir, std::string_view name) {
    if (!is_plain_file_name(name)) return fail_text(std::format("Invalid recording file name: {}", name));
    return data_dir / kRecordingsFolder / name;
}

}  // namespace quorvane::audio
