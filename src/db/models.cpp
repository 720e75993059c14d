/*
 * Keeps the models table: seeds it from a built-in list, reads rows back as ModelRecord and
 * updates their download state and selection. The reads share one column list, whose order
 * row_to_model relies on. Seeding needs the table to exist, so the migrations come first; the
 * setters only update rows that are already there.
 */
#include "db/models.hpp"

namespace quorvane::db {

// The id is the key of the upsert: a changed id adds a new row and leaves the old one in the
// table. The file name is not stored as such, it only goes into the download address. The size is
// written on first insert only, so a new figure here does not reach existing rows. With fewer than
// eight entries the remaining ones would be value-initialised and still be seeded.
const CatalogueModel kBuiltInModels[8] = {
    {"whisper-tiny-en", kTranscriptionType, "Tiny (English)", "ggml-tiny.en.bin", 75000000,
     R"({"tier":"lite","language":"en","description":"Fast, lower accuracy"})"},
    {"whisper-small-en", kTranscriptionType, "Small (English)", "ggml-small.en.bin", 466000000,
     R"({"tier":"standard","language":"en","description":"Recommended — good balance of speed and accuracy"})"},
    {"whisper-medium-en", kTranscriptionType, "Medium (English)", "ggml-medium.en.bin", 1500000000,
     R"({"tier":"pro","language":"en","description":"Higher accuracy, slower"})"},
    {"whisper-large-v3-turbo-q5", kTranscriptionType, "Large v3 Turbo (Multilingual)", "ggml-large-v3-turbo-q5_0.bin",
     547000000, R"({"tier":"multilingual","language":"multi","description":"99+ languages, excellent accuracy"})"},
    {"llama-3.2-3b-q4", kSummarizationType, "Llama 3.2 3B (Lite)", "Llama-3.2-3B-Instruct-Q4_K_M.gguf", 2000000000,
     R"({"tier":"lite","ram":"3.5 GB","description":"Lightweight, fast","context_size":4096,"max_tokens":1024})"},
    {"qwen3-4b-q4", kSummarizationType, "Qwen3 4B (Default)", "Qwen3-4B-Q4_K_M.gguf", 2500000000,
     R"({"tier":"default","ram":"4.5 GB","description":"Recommended — rivals larger models","context_size":8192,"max_tokens":1536})"},
    {"qwen3-8b-q4", kSummarizationType, "Qwen3 8B (Quality)", "Qwen3-8B-Q4_K_M.gguf", 5000000000,
     R"({"tier":"quality","ram":"7-8 GB","description":"Best quality, needs 16GB+ RAM","context_size":8192,"max_tokens":1536})"},
    {"phi-4-mini-q4", kSummarizationType, "Phi-4 Mini (Long Context)", "Phi-4-mini-instruct-Q4_K_M.gguf", 2500000000,
     R"({"tier":"long_context","ram":"4.5 GB","description":"128K context, great for long meetings","context_size":32768,"max_tokens":2048})"},
};

namespace {

// row_to_model reads by position, so a column added or moved here needs the same change in its
// type list and in ModelRecord.
constexpr std::string_view kModelColumns =
    "SELECT id, model_type, display_name, file_path, file_size_bytes, download_url, sha256_hash, status, "
    "is_selected, metadata FROM models";

// The rest must begin with a space, or it would run into the table name: "modelsWHERE".
std::string model_query(std::string_view rest) { return std::string(kModelColumns) + std::string(rest); }

// Every way of not finding a usable number ends in the fallback: no metadata, text that does not
// parse, JSON that is no object, an absent key, or a value such as -1, 4096.0 or "4096". The
// transcription rows carry no context_size, so they give 4096, while qwen3-4b-q4 gives 8192.
std::uint32_t metadata_number(const std::optional<std::string>& metadata, std::string_view key,
                              std::uint32_t fallback) {
    if (!metadata) return fallback;
    auto parsed = json_parse(*metadata);
    if (!parsed || !parsed->is_object()) return fallback;
    auto it = parsed->find(key);
    // The reader keeps sign, fraction and exponent apart: only a plain
    // non-negative integer within 64 bits is an unsigned number.
    if (it == parsed->end() || !it->is_number_unsigned()) return fallback;
    // The narrowing wraps and does not clamp: 4294975488, which is 2^32 + 8192, comes out as 8192.
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

}  // namespace

std::uint32_t ModelRecord::context_size() const { return metadata_number(metadata, "context_size", kDefaultContextSize); }
std::uint32_t ModelRecord::max_tokens() const { return metadata_number(metadata, "max_tokens", kDefaultMaxTokens); }

Json ModelRecord::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["model_type"] = model_type;
    j["display_name"] = display_name;
    j["file_path"] = json_opt(file_path);
    j["file_size_bytes"] = json_opt(file_size_bytes);
    j["download_url"] = download_url;
    j["sha256_hash"] = json_opt(sha256_hash);
    j["status"] = status;
    j["is_selected"] = is_selected;
    j["metadata"] = json_opt(metadata);
    return j;
}

// The types follow the order of kModelColumns. Columns read as optional may be NULL; is_selected
// is read as an integer and becomes the record's bool.
TextResult<ModelRecord> row_to_model(const Row& row) {
    return row.read_as<ModelRecord, std::string, std::string, std::string, std::optional<std::string>,
                       std::optional<std::int64_t>, std::string, std::optional<std::string>, std::string,
                       std::int32_t, std::optional<std::string>>();
}

// The name is appended as it stands, without escaping, so it must hold only characters that are
// valid in an address.
std::string download_url_for(std::string_view file_name) {
    return std::format("{}/{}", kModelDownloadBase, file_name);
}

// Can run at each start, since a second run only refreshes the rows. It stops at the first failure
// and opens no transaction of its own, so rows written before that stay.
Status seed_model_registry(Database& db) {
    for (const auto& m : kBuiltInModels) {
        // The columns left out of the DO UPDATE list are what preserves a user's download and
        // selection across a new seeding. The hash is bound as NULL and copied on conflict, so a
        // stored hash is cleared as well.
        auto r = db.execute(
            "INSERT INTO models (id, model_type, display_name, file_size_bytes, download_url, sha256_hash, status, "
            "is_selected, metadata) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'available', 0, ?7) "
            "ON CONFLICT(id) DO UPDATE SET download_url = excluded.download_url, sha256_hash = excluded.sha256_hash, "
            "display_name = excluded.display_name, metadata = excluded.metadata",
            m.id, m.model_type, m.display_name, m.file_size_bytes, download_url_for(m.file_name), std::nullopt,
            m.metadata);
        if (!r) return to_status(std::move(r));
    }
    return {};
}

Result<std::vector<ModelRecord>> list_models_of_type(Database& db, std::string_view model_type) {
    return to_result(db.query(model_query(" WHERE model_type = ?1 ORDER BY display_name"), row_to_model, model_type));
}

Result<std::vector<ModelRecord>> list_all_models(Database& db) {
    return to_result(db.query(model_query(" ORDER BY model_type, display_name"), row_to_model));
}

Result<std::optional<ModelRecord>> get_model_by_id(Database& db, std::string_view id) {
    return to_result(db.query_optional_row(model_query(" WHERE id = ?1"), row_to_model, id));
}

Result<std::optional<ModelRecord>> get_selected_model(Database& db, std::string_view model_type) {
    return to_result(
        db.query_optional_row(model_query(" WHERE model_type = ?1 AND is_selected = 1"), row_to_model, model_type));
}

// The id must belong to model_type: the first statement clears that type only, the second matches
// by id alone. Selecting a summarization model thus leaves the transcription choice as it was.
Status set_selected_model(Database& db, std::string_view id, std::string_view model_type) {
    if (auto r = db.execute("UPDATE models SET is_selected = 0 WHERE model_type = ?1", model_type); !r)
        return to_status(std::move(r));
    return to_status(db.execute("UPDATE models SET is_selected = 1 WHERE id = ?1", id));
}

// Looks at the status only, so a ready model counts even when it is not selected.
Result<bool> has_ready_model(Database& db, std::string_view model_type) {
    return to_result(db.query_value<std::int64_t>(
                         "SELECT COUNT(*) FROM models WHERE model_type = ?1 AND status = 'ready'", model_type))
        .transform([](std::int64_t count) { return count > 0; });
}

// An id that matches no row is a success that changes nothing; the same goes for the file path and
// the reset below.
Status set_model_status(Database& db, std::string_view id, std::string_view status) {
    return to_status(db.execute("UPDATE models SET status = ?1 WHERE id = ?2", status, id));
}

Status set_model_file_path(Database& db, std::string_view id, std::string_view file_path) {
    return to_status(db.execute("UPDATE models SET file_path = ?1 WHERE id = ?2", file_path, id));
}

// One statement changes all three columns, so no reader sees an "available" row that is still
// selected. The file on disk is not touched here.
Status reset_model(Database& db, std::string_view id) {
    return to_status(db.execute("UPDATE models SET status = 'available', file_path = NULL, is_selected = 0 WHERE id = ?1", id));
}

// Must run before this run starts a download of its own, because a live "downloading" row looks
// the same as a left-over one.
Result<int> mark_interrupted_downloads(Database& db) {
    return to_result(db.execute("UPDATE models SET status = 'error' WHERE status = 'downloading'"));
}

}  // namespace quorvane::db
