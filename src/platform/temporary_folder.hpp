#pragma once
// A folder made for one job and removed, with all it holds, when the value
// goes: however the job ends, nothing it left half done stays behind.
#include <filesystem>
#include <string_view>

#include "error.hpp"

namespace quorvane::platform {

class TemporaryFolder {
public:
    // A new folder in `parent` named `prefix` and six random characters,
    // readable by its owner only (mkdtemp: the name is never one that exists).
    static TextResult<TemporaryFolder> create_in(const std::filesystem::path& parent, std::string_view prefix);

    TemporaryFolder(TemporaryFolder&& other) noexcept;
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;
};

}  // namespace quorvane::platform
