#pragma once
// Tone analysis for recorded audio: which frequency dominates a stretch.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace quorvane::test {

// Power of one frequency in the samples (Goertzel).
inline double tone_power(std::span<const std::int16_t> samples, double frequency, double rate) {
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (const std::int16_t x : samples) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The strongest frequency from 100 Hz to 4 kHz in 10 Hz steps.
inline double dominant_frequency(std::span<const std::int16_t> samples, double rate = 16000.0) {
    double best = 0.0, best_power = -1.0;
    for (double f = 100.0; f <= 4000.0; f += 10.0) {
        const double power = tone_power(samples, f, rate);
        if (power > best_power) {
            best_power = power;
            best = f;
        }
    }
    return best;
}

inline double rms(std::span<const std::int16_t> samples) {
    double sum = 0.0;
    for (const std::int16_t x : samples) sum += double(x) * x;
    return samples.empty() ? 0.0 : std::sqrt(sum / samples.size());
}

}  // namespace quorvane::test
