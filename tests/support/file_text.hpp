/*
 * Reads and writes whole files in binary mode, so bytes and line ends pass unchanged.
 */
#pragma once
// Whole files as text, for fixtures and checks.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace quorvane::test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    // Missing parent folders are made first, since an output stream creates only the file.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace quorvane::test
