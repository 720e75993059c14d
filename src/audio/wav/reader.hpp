#pragma once
// A RIFF/WAVE reader for recordings: PCM integer samples of 8, 16, 24 or 32
// bits and 32-bit IEEE floats, plain or in the extensible format, at 1000
// samples a second or more. Every header value is checked before it is used; a
// file whose chunks run past its end is refused rather than read short.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "error.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane::audio {

enum class WavSampleFormat { Int, Float };

struct WavSpec {
    WavSampleFormat format = WavSampleFormat::Int;
    std::uint16_t bits_per_sample = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
};

class WavReader {
public:
    // The failure text is the reader's own description: the system's message
    // for an I/O failure, "Ill-formed WAVE file: …" or
    // "The wave format of the file is not supported.".
    static Result<WavReader> open(const std::filesystem::path& path);

    const WavSpec& spec() const { return spec_; }
    // Whole samples (not frames) in the data chunk.
    std::uint64_t sample_count() const { return data_bytes_ / (spec_.bits_per_sample / 8); }

    // Decodes every remaining sample, interleaved as stored, and hands them
    // over in blocks. A read failure ends the data early; a trailing partial
    // sample is dropped.
    void read_samples(const std::function<void(std::span<const float>)>& sink);

private:
    WavReader(platform::UniqueFd fd, WavSpec spec, std::uint64_t data_bytes)
        : fd_(std::move(fd)), spec_(spec), data_bytes_(data_bytes) {}

    platform::UniqueFd fd_;
    WavSpec spec_;
    std::uint64_t data_bytes_ = 0;
};

}  // namespace quorvane::audio
