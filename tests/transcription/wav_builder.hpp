/*
 * Builds a WAV file in memory and writes it to disk. Samples and extra chunks are collected as
 * little-endian byte strings by chainable calls, and bytes() joins them behind a fmt chunk made
 * from the header. Samples keep the order of their calls, and so do extra chunks, but the two may
 * be mixed freely. Nothing checks that header and samples agree, which is what lets a test
 * describe a file that contradicts itself.
 */
#pragma once
// Writes WAV files for tests, including ones with lying or broken headers.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::test {

struct WavHeader {
    std::uint16_t format_tag = 1;  // 1 PCM, 3 IEEE float
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 16000;
    std::uint16_t bits = 16;
    // Zero means "channels × bits / 8".
    std::uint16_t block_align = 0;
};

class WavBuilder {
public:
    explicit WavBuilder(WavHeader header) : header_(header) {}

    // Writes the low bits / 8 bytes of each value, so larger ones wrap: at 16 bits, 70000 is
    // stored as 4464. Channels must already be interleaved.
    WavBuilder& int_samples(const std::vector<std::int32_t>& values) {
        for (auto v : values) put(static_cast<std::uint32_t>(v), header_.bits / 8);
        return *this;
    }
    WavBuilder& float_samples(const std::vector<float>& values) {
        for (float v : values) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            put(bits, 4);
        }
        return *this;
    }
    // A chunk placed between the fmt and data chunks.
    WavBuilder& extra_chunk(const std::string& id, const std::string& body) {
        extra_ += id + le(static_cast<std::uint32_t>(body.size()), 4) + body;
        // RIFF chunks start at even offsets: a 3-byte body declares 3 but takes up 4.
        if (body.size() % 2) extra_ += '\0';
        return *this;
    }
    // Overrides the size that the data chunk declares.
    WavBuilder& declared_data_size(std::uint32_t size) {
        declared_data_ = size;
        return *this;
    }

    std::string bytes() const {
        const std::uint16_t align =
            header_.block_align ? header_.block_align : static_cast<std::uint16_t>(header_.channels * header_.bits / 8);
        std::string fmt = le(header_.format_tag, 2) + le(header_.channels, 2) + le(header_.sample_rate, 4) +
                          le(header_.sample_rate * align, 4) + le(align, 2) + le(header_.bits, 2);
        std::string body = "WAVE" + std::string("fmt ") + le(16, 4) + fmt + extra_ + "data" +
                           le(declared_data_ ? *declared_data_ : static_cast<std::uint32_t>(data_.size()), 4) + data_;
        // The RIFF size leaves out its own first 8 bytes. One second of 16-bit mono at 16000 Hz
        // has 32000 data bytes, so it declares 32036 in a file of 32044.
        return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
    }

    void write(const std::filesystem::path& path) const { write_bytes(path, bytes()); }

    static void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    static std::string le(std::uint32_t v, int width) {
        std::string s;
        for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    }
    void put(std::uint32_t v, int width) { data_ += le(v, width); }

    WavHeader header_;
    std::string extra_;
    std::string data_;
    std::optional<std::uint32_t> declared_data_;
};

}  // namespace quorvane::test
