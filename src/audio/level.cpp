/*
 * Plain sample arithmetic without state: one function measures a block's loudness, the other
 * converts a single sample to 16 bits.
 */
#include "audio/level.hpp"

#include <algorithm>
#include <cmath>

namespace quorvane::audio {

float audio_level(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    float sum = 0.0f;
    for (const float x : samples) sum += x * x;
    const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
    // Stops near-silence before the logarithm, which would be minus infinity for 0.
    if (rms < 1e-7f) return 0.0f;
    // An rms of 0.1 is -20 dB, giving 40 / 60, about 0.67.
    return std::clamp((20.0f * std::log10(rms) + 60.0f) / 60.0f, 0.0f, 1.0f);
}

std::int16_t to_pcm16(float x) {
    // Clamping lets a NaN through, and converting it to an integer is undefined.
    if (std::isnan(x)) return 0;
    // 0.5 gives 16383.5, cut to 16383.
    return static_cast<std::int16_t>(std::clamp(x * 32767.0f, -32768.0f, 32767.0f));
}

}  // namespace quorvane::audio
