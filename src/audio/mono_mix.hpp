#pragma once
// The one down-mix to mono: each whole frame of interleaved samples becomes the
// mean of its channels (summed in channel order); a trailing incomplete frame
// is dropped. The recorder mixes each captured block, the WAV loader mixes a
// file as it reads it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::audio {

// Mixes as blocks arrive; a frame may be split across two blocks.
class MonoMixer {
public:
    explicit MonoMixer(std::uint16_t channels, std::size_t expected_frames = 0);
    void push(std::span<const float> interleaved);
    std::vector<float> take() { return std::move(mono_); }

private:
    std::uint16_t channels_;
    std::uint16_t filled_ = 0;
    float sum_ = 0.0f;
    std::vector<float> mono_;
};

// One block, mixed on its own.
std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels);

}  // namespace quorvane::audio
