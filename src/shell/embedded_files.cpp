/*
 * Looks up files in a table of Brotli-compressed entries by exact path and unpacks them whole.
 */
#include "embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace quorvane::shell {

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
    auto it = std::ranges::find(files, path, &EmbeddedFile::path);
    return it == files.end() ? nullptr : &*it;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    size_t size = out.size();
    // Brotli fails when the output exceeds file.size; the size comparison catches output that is
    // shorter.
    if (BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != file.size)
        return std::nullopt;
    return out;
}

}  // namespace quorvane::shell
