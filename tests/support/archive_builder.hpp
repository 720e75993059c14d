#pragma once
// Writes zip or tar.gz archives at test time, entries exactly as given
// (hostile ones included: "..", absolute paths, links out).
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::test {

struct ArchiveEntry {
    enum class Kind { File, Directory, Symlink };
    std::string path;
    std::string content;  // a file's bytes, or a link's target
    Kind kind = Kind::File;
    unsigned mode = 0644;

    static ArchiveEntry file(std::string path, std::string content, unsigned mode = 0644) {
        return {std::move(path), std::move(content), Kind::File, mode};
    }
    static ArchiveEntry directory(std::string path) { return {std::move(path), {}, Kind::Directory, 0755}; }
    static ArchiveEntry symlink(std::string path, std::string target) {
        return {std::move(path), std::move(target), Kind::Symlink, 0777};
    }
};

enum class ArchiveFormat { Zip, TarGz };

// Throws when libarchive refuses.
void write_archive(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries,
                   ArchiveFormat format = ArchiveFormat::Zip);

}  // namespace quorvane::test
