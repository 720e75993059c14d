/*
 * Turns model types, URLs and stored relative paths into places under the models folder, and
 * removes model files. Names from outside are checked before they become part of a path.
 */
#include "models/model_files.hpp"

#include <format>
#include <system_error>

#include "platform/file_names.hpp"

namespace quorvane::models {

namespace fs = std::filesystem;

std::string_view model_type_folder(std::string_view model_type) {
    if (model_type == "transcription") return "whisper";
    if (model_type == "summarization") return "llm";
    return "other";
}

fs::path models_subdir(const fs::path& base, std::string_view folder) { return base / kModelsFolder / folder; }

TextResult<std::string> model_file_name_from_url(std::string_view url) {
    const auto slash = url.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (!platform::is_plain_file_name(name) || name.find_first_of("?#") != std::string_view::npos)
        return fail_text(std::format("Invalid model file name: {}", name));
    return std::string(name);
}

// Expects "folder/name", split at the first slash with both parts checked; whether the file exists
// is not tested.
TextResult<fs::path> stored_model_file(const fs::path& base, std::string_view file_path) {
    const auto slash = file_path.find('/');
    if (slash == std::string_view::npos || !platform::is_plain_file_name(file_path.substr(0, slash)) ||
        !platform::is_plain_file_name(file_path.substr(slash + 1)))
        return fail_text(std::format("Invalid model file path: {}", file_path));
    return models_subdir(base, file_path.substr(0, slash)) / file_path.substr(slash + 1);
}

// symlink_status does not follow links, so a link whose target is gone is still removed.
Status remove_file_if_exists(const fs::path& path) {
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    if (ec) return {};
    // remove returns false with no error when the file vanished after the check, which counts as
    // success.
    if (!fs::remove(path, ec) && ec) return fail(AppError::io(ec));
    return {};
}

}  // namespace quorvane::models
