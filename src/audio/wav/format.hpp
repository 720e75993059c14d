#pragma once
// What the WAV writer, reader and repair step share of the RIFF/WAVE format:
// little-endian fields, the 12-byte file header and the walk over the chunks
// that follow it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace quorvane::audio::wav {

inline constexpr std::uint64_t kRiffHeaderBytes = 12;
inline constexpr std::uint64_t kChunkHeaderBytes = 8;

std::uint16_t get_u16(const std::uint8_t* at);
std::uint32_t get_u32(const std::uint8_t* at);
void put_u16(std::uint8_t* at, std::uint16_t value);
void put_u32(std::uint8_t* at, std::uint32_t value);

enum class RiffHeader { Wave, NotRiff, NotWave };
// Which tag of "RIFF" … "WAVE" the file's first 12 bytes lack, if any; a file
// shorter than that is not RIFF. The error is the system's message.
TextResult<RiffHeader> read_riff_header(int fd);

struct ChunkHeader {
    std::array<std::uint8_t, 4> id{};
    std::uint32_t size = 0;  // as the header states it
    std::uint64_t offset = 0;  // of the chunk's header
    bool is(std::string_view four_cc) const;
    std::uint64_t body_offset() const { return offset + kChunkHeaderBytes; }
    // The id for messages, anything unprintable shown as '?'.
    std::string printable_id() const;
};

// Visits the chunk headers after the RIFF header, in file order, with
// positional reads. Nothing is checked against the stated sizes: the reader
// refuses what runs past the end, the repair step mends it.
class ChunkWalker {
public:
    ChunkWalker(int fd, std::uint64_t file_size) : fd_(fd), file_size_(file_size) {}

    // The next chunk's header; none once no whole header is left before the
    // end of the file. The error is the system's message.
    TextResult<std::optional<ChunkHeader>> next();

private:
    int fd_;
    std::uint64_t file_size_;
    std::uint64_t offset_ = kRiffHeaderBytes;
};

}  // namespace quorvane::audio::wav
