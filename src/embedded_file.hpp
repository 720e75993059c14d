#pragma once
// Files carried inside the executable, Brotli-compressed at build time
// (tools/embed_files writes the tables).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

struct EmbeddedFile {
    std::string_view path;  // relative, with "/" separators, e.g. "assets/index.js"
    std::span<const unsigned char> brotli;
    std::size_t size;  // decompressed
};

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path);
// The file's contents; nullopt when the compressed data is damaged.
std::optional<std::string> decompress(const EmbeddedFile& file);
// The HTTP content type of a file, by its name's ending.
std::string_view content_type_for_name(std::string_view path);

}  // namespace quorvane
