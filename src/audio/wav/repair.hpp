#pragma once
// Mends a WAV file whose writer never finished: the RIFF and data lengths in
// its header are set from the file's real length, so every whole frame that
// reached the disk can be read again.
#include <cstdint>
#include <filesystem>

#include "error.hpp"

namespace quorvane::audio {

struct RepairedWav {
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    double duration_seconds() const { return sample_rate ? static_cast<double>(frames) / sample_rate : 0.0; }
};

// Walks the chunks to the format and the data chunk (the last chunk of a
// recording), drops a trailing partial frame and rewrites both lengths. A file
// that is not a PCM WAV file up to its data chunk fails with a text.
TextResult<RepairedWav> repair_wav_lengths(const std::filesystem::path& path);

}  // namespace quorvane::audio
