#pragma once
// The model catalogue: speech-recognition and language models with their
// download address, download state and the selection per type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "json.hpp"

namespace quorvane::db {

inline constexpr std::string_view kTranscriptionType = "transcription";
inline constexpr std::string_view kSummarizationType = "summarization";

inline constexpr std::uint32_t kDefaultContextSize = 4096;
inline constexpr std::uint32_t kDefaultMaxTokens = 1024;

struct ModelRecord {
    std::string id;
    std::string model_type;  // "transcription" or "summarization"
    std::string display_name;
    std::optional<std::string> file_path;  // "<sub-folder>/<file name>" below "models"
    std::optional<std::int64_t> file_size_bytes;
    std::string download_url;
    std::optional<std::string> sha256_hash;
    std::string status;  // "available", "downloading", "ready", "error"
    bool is_selected = false;
    std::optional<std::string> metadata;  // a JSON object as text, handed on unparsed

    // The metadata's `context_size` / `max_tokens` when it holds a plain
    // non-negative integer (its low 32 bits), else 4096 / 1024. Never fails.
    std::uint32_t context_size() const;
    std::uint32_t max_tokens() const;

    Json to_json() const;
    bool operator==(const ModelRecord&) const = default;
};

// Columns: id, model_type, display_name, file_path, file_size_bytes,
// download_url, sha256_hash, status, is_selected, metadata.
TextResult<ModelRecord> row_to_model(const Row& row);

// One built-in catalogue row.
struct CatalogueModel {
    std::string_view id;
    std::string_view model_type;
    std::string_view display_name;
    std::string_view file_name;
    std::int64_t file_size_bytes;
    std::string_view metadata;
};

// The model download server: scheme and host; a file's address is this, "/" and its name.
inline constexpr std::string_view kModelDownloadBase = "https://models.quorvane.app";

// The eight built-in rows, in seed order.
extern const CatalogueModel kBuiltInModels[8];

std::string download_url_for(std::string_view file_name);

// Upserts the built-in rows: new rows start "available" and unselected; an
// existing row keeps its type, size, file, status and selection and gets the
// built-in name, address, metadata and hash. Other rows are left alone.
Status seed_model_registry(Database& db);

Result<std::vector<ModelRecord>> list_models_of_type(Database& db, std::string_view model_type);
// Ordered by type, then display name.
Result<std::vector<ModelRecord>> list_all_models(Database& db);
Result<std::optional<ModelRecord>> get_model_by_id(Database& db, std::string_view id);
Result<std::optional<ModelRecord>> get_selected_model(Database& db, std::string_view model_type);
// Clears the selection of `model_type`, then selects `id` (two statements).
Status set_selected_model(Database& db, std::string_view id, std::string_view model_type);
Result<bool> has_ready_model(Database& db, std::string_view model_type);

// The download state of one row ("downloading", "ready", "error").
Status set_model_status(Database& db, std::string_view id, std::string_view status);
// The downloaded file, "<sub-folder>/<file name>" below "models".
Status set_model_file_path(Database& db, std::string_view id, std::string_view file_path);
// Back to "available": no file, not selected.
Status reset_model(Database& db, std::string_view id);
// Rows a stopped run left "downloading" become "error"; the number changed.
Result<int> mark_interrupted_downloads(Database& db);

}  // namespace quorvane::db
