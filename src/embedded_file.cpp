/*
 * Looks up files in a table of compressed data, unpacks them and names their HTTP content type.
 */
#include "embedded_file.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quorvane {

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
    // A linear search for the exact path. The returned pointer refers into the caller's table and
    // is valid only as long as that table.
    auto it = std::ranges::find(files, path, &EmbeddedFile::path);
    return it == files.end() ? nullptr : &*it;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    size_t size = out.size();
    // size goes in as the buffer's capacity and comes back as the bytes written. Data longer than
    // file.size fails to decode, and shorter data is caught by the comparison.
    if (BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != file.size)
        return std::nullopt;
    return out;
}

std::string_view content_type_for_name(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html;charset=utf-8"},
        {".js", "text/javascript;charset=utf-8"},
        {".mjs", "text/javascript;charset=utf-8"},
        {".css", "text/css;charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".wav", "audio/wav"},
        {".txt", "text/plain;charset=utf-8"},
        {".map", "application/json"},
    }};
    // The dot is part of each ending, so "a.mjs" does not match ".js", and "app.js.map" matches
    // only ".map". Case matters: "A.PNG" falls through to the generic type.
    for (const auto& [ext, type] : kTypes)
        if (path.ends_with(ext)) return type;
    return "application/octet-stream";
}

}  // namespace quorvane
