/*
 * Cleans up after downloads that were cut off, first in the database and then on disk. The two
 * steps are independent: a failure in the first is logged and the second still runs.
 */
#include "models/interrupted_downloads.hpp"

#include <system_error>

#include "db/models.hpp"
#include "logging/log.hpp"
#include "models/model_files.hpp"

namespace quorvane::models {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "quorvane_lib";

// Goes one level down at most, since the nested call passes false. Linked folders are not entered,
// and a folder that cannot be opened ends the loop at once.
void remove_partial_files(const fs::path& folder, bool descend) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Separate error codes keep a failure on one entry out of ec, which would end the loop and
        // leave later files behind.
        std::error_code type_ec;
        const auto& path = it->path();
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
            if (descend) remove_partial_files(path, false);
        } else if (it->is_regular_file(type_ec) && path.extension() == ".part") {
            std::error_code removed;
            if (fs::remove(path, removed))
                logging::warn(kTarget, "Removed an interrupted download: {}", path.string());
            else if (removed)
                logging::error(kTarget, "Crash recovery: removing {}: {}", path.string(), removed.message());
        }
    }
}

}  // namespace

void recover_interrupted_downloads(db::Database& db, const fs::path& data_dir) {
    auto marked = db::mark_interrupted_downloads(db);
    if (!marked) logging::error(kTarget, "Crash recovery: marking interrupted downloads: {}", marked.error().text());
    else if (*marked > 0) logging::warn(kTarget, "Marked {} interrupted model download(s) as failed", *marked);
    remove_partial_files(data_dir / kModelsFolder, true);
}

}  // namespace quorvane::models
