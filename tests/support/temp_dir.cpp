/*
 * Creates the folder behind TempDir and turns a failure into an exception, so a constructed
 * TempDir holds a folder that was made.
 */
#include "support/temp_dir.hpp"

#include <stdexcept>

namespace quorvane::test {
namespace {

platform::TemporaryFolder make_folder() {
    auto made = platform::TemporaryFolder::create_in(std::filesystem::temp_directory_path(), "quorvane-test.");
    if (!made) throw std::runtime_error("Cannot make a temporary folder: " + made.error());
    return std::move(*made);
}

}  // namespace

TempDir::TempDir() : folder_(make_folder()) {}

}  // namespace quorvane::test
