#pragma once
// A folder under /tmp that lives as long as the value.
#include <filesystem>
#include <string>

#include "platform/temporary_folder.hpp"

namespace quorvane::test {

class TempDir {
public:
    TempDir();
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return folder_.path() / name; }

private:
    platform::TemporaryFolder folder_;
};

}  // namespace quorvane::test
