#pragma once
// A download that a crash or kill cut off would leave its row "downloading"
// for good, with nothing on the pages to restart it, and its partial file on
// disk. Run once at start-up, before any download can begin.
#include <filesystem>

#include "db/database.hpp"

namespace quorvane::models {

// Rows left "downloading" become "error"; ".part" files in the models folder
// and its sub-folders are removed. Failures are logged; start-up goes on.
void recover_interrupted_downloads(db::Database& db, const std::filesystem::path& data_dir);

}  // namespace quorvane::models
