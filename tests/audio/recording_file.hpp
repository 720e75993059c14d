/*
 * Loads a whole recording at once and splits what follows the 44-byte header into 16-bit left and
 * right samples, so header checks and audio checks work from the same bytes.
 */
#pragma once
// Reads back a recording written by the recorder: the header bytes and both channels.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace quorvane::test {

struct RecordingFile {
    std::vector<std::uint8_t> bytes;
    std::vector<std::int16_t> left;
    std::vector<std::int16_t> right;

    // Little-endian read; offset + 3 must lie inside bytes. The top byte is widened to unsigned
    // before its shift, so values from 0x80 up never reach an int's sign bit.
    std::uint32_t u32_at(std::size_t offset) const {
        return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | std::uint32_t(bytes[offset + 3]) << 24;
    }
};

inline RecordingFile read_recording(const std::filesystem::path& path) {
    RecordingFile file;
    std::ifstream in(path, std::ios::binary);
    file.bytes.assign(std::istreambuf_iterator<char>(in), {});
    // Each frame is four bytes, left sample first. A trailing partial frame is dropped, and a file
    // that can't be opened gives empty channels.
    for (std::size_t at = 44; at + 4 <= file.bytes.size(); at += 4) {
        file.left.push_back(static_cast<std::int16_t>(file.bytes[at] | file.bytes[at + 1] << 8));
        file.right.push_back(static_cast<std::int16_t>(file.bytes[at + 2] | file.bytes[at + 3] << 8));
    }
    return file;
}

}  // namespace quorvane::test
