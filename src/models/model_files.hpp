#pragma once
// Where model files lie: "models" in the application-data folder, with one
// sub-folder per model type. Names that come from a download address or from
// a stored row are checked before they reach the file system.
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace quorvane::models {

inline constexpr std::string_view kModelsFolder = "models";

// "whisper" for "transcription", "llm" for "summarization", "other" for anything else.
std::string_view model_type_folder(std::string_view model_type);

// base/models/folder
std::filesystem::path models_subdir(const std::filesystem::path& base, std::string_view folder);

// The text after the last "/" of the address; refused ("Invalid model file
// name: {}") when empty, ".", "..", holding a separator, a NUL or a query part.
TextResult<std::string> model_file_name_from_url(std::string_view url);

// base/models/<sub-folder>/<name> for a stored "sub-folder/name" whose two
// parts are plain names; anything else is refused ("Invalid model file path: {}").
TextResult<std::filesystem::path> stored_model_file(const std::filesystem::path& base, std::string_view file_path);

// Removes the file when its metadata can be read; a missing file is no error.
Status remove_file_if_exists(const std::filesystem::path& path);

}  // namespace quorvane::models
