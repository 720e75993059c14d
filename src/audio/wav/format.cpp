/*
 * Converts little-endian integers to and from bytes, classifies a file by its RIFF header and
 * walks the chunks that follow. The walker reads chunk headers only and uses each declared size to
 * find the next one.
 */
#include "audio/wav/format.hpp"

#include <cerrno>
#include <cstring>

#include "platform/file_io.hpp"

namespace quorvane::audio::wav {

std::uint16_t get_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

// Bytes are widened to unsigned before shifting, since a promoted int would run into its sign bit
// for a top byte of 0x80 or more. Bytes 24 08 00 00 give 0x0824, or 2084.
std::uint32_t get_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

void put_u16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TextResult<RiffHeader> read_riff_header(int fd) {
    std::array<std::uint8_t, kRiffHeaderBytes> head{};
    auto got = platform::read_up_to_at(fd, 0, head);
    if (!got) return fail_text(std::move(got.error()));
    // A file too short for the header, even an empty one, counts as NotRiff; only a failed read is
    // an error.
    if (*got < head.size() || std::memcmp(head.data(), "RIFF", 4) != 0) return RiffHeader::NotRiff;
    if (std::memcmp(head.data() + 8, "WAVE", 4) != 0) return RiffHeader::NotWave;
    return RiffHeader::Wave;
}

bool ChunkHeader::is(std::string_view four_cc) const {
    // The length test comes first so that memcmp stays within a shorter view; padding spaces count
    // in the comparison.
    return four_cc.size() == 4 && std::memcmp(id.data(), four_cc.data(), 4) == 0;
}

std::string ChunkHeader::printable_id() const {
    std::string s(4, '?');
    for (std::size_t i = 0; i < 4; ++i)
        if (id[i] >= 0x20 && id[i] < 0x7F) s[i] = static_cast<char>(id[i]);
    return s;
}

TextResult<std::optional<ChunkHeader>> ChunkWalker::next() {
    // Leftover bytes too few for a header end the walk with an empty optional, not an error, as
    // does an offset already past the end.
    if (file_size_ < offset_ + kChunkHeaderBytes) return std::optional<ChunkHeader>{};
    std::array<std::uint8_t, kChunkHeaderBytes> bytes{};
    auto got = platform::read_up_to_at(fd_, offset_, bytes);
    if (!got) return fail_text(std::move(got.error()));
    // The file shrank while it was read.
    if (*got < bytes.size()) return fail_text(platform::system_error_text(EIO));
    ChunkHeader chunk;
    std::memcpy(chunk.id.data(), bytes.data(), 4);
    chunk.size = get_u32(bytes.data() + 4);
    // Recorded before offset_ advances; a size of 5 then moves the walk 6 bytes past the body's
    // start.
    chunk.offset = offset_;
    // Chunk bodies are padded to an even length.
    offset_ = chunk.body_offset() + chunk.size + (chunk.size & 1u);
    return std::optional<ChunkHeader>(chunk);
}

}  // namespace quorvane::audio::wav
