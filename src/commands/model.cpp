// The model catalogue commands: list, select, delete and download.
#include <format>

#include "commands/data_dir.hpp"
#include "commands/registry.hpp"
#include "app/app_state.hpp"
#include "db/models.hpp"
#include "models/downloader.hpp"
#include "models/in_flight.hpp"
#include "models/model_files.hpp"

namespace quorvane::commands {
namespace {

using db::ModelRecord;

// Fails with a structured error, unlike the commands below that return plain text, so the text of
// a failed lock is wrapped first.
Result<Json> get_models(AppState& state) {
    auto db = state.db.lock();
    if (!db) return fail(AppError::general(db.error()));
    return db::list_all_models(**db).transform([](const auto& rows) { return json_array_of(rows); });
}

Result<Json> get_models_by_type(AppState& state, std::string model_type) {
    auto db = state.db.lock();
    if (!db) return fail(AppError::general(db.error()));
    return db::list_models_of_type(**db, model_type).transform([](const auto& rows) { return json_array_of(rows); });
}

// Keeps a failed query apart from an id with no row: each has its own text. It takes the open
// database, so the caller must hold the lock.
TextResult<ModelRecord> find_model(db::Database& db, const std::string& id) {
    auto row = db::get_model_by_id(db, id);
    if (!row) return fail_text(row.error().text());
    if (!*row) return fail_text(std::format("Model not found: {}", id));
    return std::move(**row);
}

TextResult<void> select_model(AppState& state, std::string model_id, std::string model_type) {
    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    auto row = find_model(**db, model_id);
    if (!row) return fail_text(std::move(row.error()));
    // Every status but "ready" is refused here, "downloading" and "error" included, so a selection
    // cannot point at a model without its file.
    if (row->status != "ready") return fail_text("Cannot select a model that is not downloaded");
    if (auto r = db::set_selected_model(**db, model_id, model_type); !r) return fail_text(r.error().text());
    return {};
}

// Holds the database lock from the lookup to the reset, so no other holder can change the row in
// between.
TextResult<void> delete_model(const core::AppHandlePtr& app, AppState& state, std::string model_id) {
    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    auto row = find_model(**db, model_id);
    if (!row) return fail_text(std::move(row.error()));
    // A row without a stored path has no file to remove and goes straight to the reset.
    if (row->file_path) {
        auto data_dir = resolve_data_dir(*app);
        if (!data_dir) return fail_text(std::move(data_dir.error()));
        auto file = models::stored_model_file(*data_dir, *row->file_path);
        if (!file) return fail_text(std::move(file.error()));
        if (auto removed = models::remove_file_if_exists(*file); !removed) return fail_text(removed.error().text());
    }
    // Comes last on purpose: if the file cannot be removed, the row still names it and the delete
    // can be tried again.
    if (auto r = db::reset_model(**db, model_id); !r) return fail_text(r.error().text());
    return {};
}

// Marks the row, downloads its file without holding the database, and
// records the outcome.
TextResult<void> fetch_model(const core::AppHandlePtr& app, AppState& state, const std::string& model_id) {
    // Declared outside the block below because the download and the final database writes use them
    // after the first lock is gone.
    ModelRecord row;
    std::string file_name;
    std::filesystem::path dest_dir;
    // Lives until the function returns, so a second call for the same model is refused during the
    // download and also while its outcome is being recorded.
    std::optional<models::InFlightClaim> claim;
    {
        auto db = state.db.lock();
        if (!db) return fail_text(std::move(db.error()));
        auto found = find_model(**db, model_id);
        if (!found) return fail_text(std::move(found.error()));
        row = std::move(*found);
        // A model that is already there is a success, with no claim taken and nothing fetched.
        if (row.status == "ready") return {};

        // The setup wizard and the settings page can both start the same model.
        claim = models::InFlightClaim::acquire("model:" + model_id);
        if (!claim) return fail_text(std::format("Model {} is already downloading", model_id));
        auto name = models::model_file_name_from_url(row.download_url);
        if (!name) return fail_text(std::move(name.error()));
        file_name = std::move(*name);
        // Resolved before the row is marked, so a failure here leaves no row "downloading".
        auto data_dir = resolve_data_dir(*app);
        if (!data_dir) return fail_text(std::move(data_dir.error()));
        dest_dir = models::models_subdir(*data_dir, models::model_type_folder(row.model_type));
        // The last step under this lock. Every earlier return leaves the row's status as it was.
        if (auto r = db::set_model_status(**db, model_id, "downloading"); !r) return fail_text(r.error().text());
    }

    // Runs with the database unlocked, so other commands can use it however long the transfer
    // takes. The result is checked only after the lock is taken again.
    auto downloaded = models::download_file(*app, row.download_url, dest_dir, file_name, model_id, row.sha256_hash);

    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    if (!downloaded) {
        // The row leaves "downloading" before the error is returned, so the failure shows in the
        // catalogue too.
        if (auto r = db::set_model_status(**db, model_id, "error"); !r) return fail_text(r.error().text());
        return fail_text(downloaded.error().text());
    }
    // Stored relative to the models folder, with a forward slash: folder "a" and file "b.bin" give
    // "a/b.bin". delete_model later resolves this text to find the file.
    const auto file_path = std::format("{}/{}", models::model_type_folder(row.model_type), file_name);
    if (auto r = db::set_model_file_path(**db, model_id, file_path); !r) return fail_text(r.error().text());
    // Written after the path, so a row that says "ready" already names its file.
    if (auto r = db::set_model_status(**db, model_id, "ready"); !r) return fail_text(r.error().text());
    return {};
}

TextResult<void> download_model(const core::AppHandlePtr& app, AppState& state, std::string model_id) {
    return fetch_model(app, state, model_id);
}

}  // namespace

void add_model_commands(core::CommandTable& table) {
    table.add("get_models", get_models);
    table.add("get_models_by_type", {"modelType"}, get_models_by_type);
    table.add("select_model", {"modelId", "modelType"}, select_model);
    table.add("delete_model", {"modelId"}, delete_model);
    table.add("download_model", {"modelId"}, download_model);
}

}  // namespace quorvane::commands
