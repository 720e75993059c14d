/*
 * Averages interleaved frames into mono, keeping a running sum between pushes.
 */
#include "audio/mono_mix.hpp"

namespace quorvane::audio {

MonoMixer::MonoMixer(std::uint16_t channels, std::size_t expected_frames) : channels_(channels) {
    mono_.reserve(expected_frames);
}

void MonoMixer::push(std::span<const float> interleaved) {
    if (channels_ == 1) {
        mono_.insert(mono_.end(), interleaved.begin(), interleaved.end());
        return;
    }
    const float count = static_cast<float>(channels_);
    for (float sample : interleaved) {
        // The sum and fill count outlive the call, so stereo 0.2 ending one block and 0.4 opening
        // the next give 0.3.
        sum_ += sample;
        if (++filled_ == channels_) {
            mono_.push_back(sum_ / count);
            sum_ = 0.0f;
            filled_ = 0;
        }
    }
}

std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels) {
    // The size is only a reservation hint; zero channels must not reach the division.
    MonoMixer mixer(channels, channels ? samples.size() / channels : 0);
    mixer.push(samples);
    return mixer.take();
}

}  // namespace quorvane::audio
