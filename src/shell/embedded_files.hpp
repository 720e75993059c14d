#pragma once
// Files carried inside the executable, Brotli-compressed at build time.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::shell {

struct EmbeddedFile {
    std::string_view path;  // relative, with "/" separators, e.g. "assets/index.js"
    std::span<const unsigned char> brotli;
    std::size_t size;  // decompressed
};

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path);
// The file's contents; nullopt when the compressed data is damaged.
std::optional<std::string> decompress(const EmbeddedFile& file);

namespace pages {
// The page set (generated at build time from src/shell/pages).
std::span<const EmbeddedFile> embedded_files();
}  // namespace pages

}  // namespace quorvane::shell
