#include "audio/sinc_kernel.hpp"

#include <array>
#include <cmath>
#include <format>
#include <numbers>

namespace quorvane::audio::sinc {
namespace {

constexpr int kTableSize = kTaps * kOversampling;

// 256-term dot product in eight lanes; only the last bits depend on the lane count.
float dot(const float* a, const float* b) {
    std::array<float, 8> acc{};
    for (int k = 0; k < kTaps; k += 8) {
        for (int lane = 0; lane < 8; ++lane) acc[lane] += a[k + lane] * b[k + lane];
    }
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

}  // namespace

Result<double> ratio_for(std::uint32_t from_rate, std::uint32_t to_rate) {
    const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
    if (!(ratio > 0.0)) {
        return fail(AppError::general(std::format(
            "Failed to create resampler: Invalid resample_ratio provided: {}. resample_ratio must be > 0", ratio)));
    }
    if (from_rate == 0) {
        // An infinite ratio would never advance the read position.
        return fail(AppError::general("Failed to create resampler: Invalid input sample rate: 0"));
    }
    return ratio;
}

float cutoff_for(double ratio) { return ratio >= 1.0 ? 0.95f : 0.95f * static_cast<float>(ratio); }

std::vector<float> build_table(float cutoff) {
    constexpr float pi = std::numbers::pi_v<float>;
    constexpr float n = static_cast<float>(kTableSize);
    std::vector<float> y(kTableSize);
    for (int x = 0; x < kTableSize; ++x) {
        const float fx = static_cast<float>(x);
        const float h = 0.35875f - 0.48829f * std::cos(2.0f * pi * fx / n) + 0.14128f * std::cos(4.0f * pi * fx / n) -
                        0.01168f * std::cos(6.0f * pi * fx / n);
        y[x] = h * h;
    }
    for (int x = 0; x < kTableSize; ++x) {
        const float u = (static_cast<float>(x) - static_cast<float>(kTableSize / 2)) * cutoff /
                        static_cast<float>(kOversampling);
        const float s = u == 0.0f ? 1.0f : std::sin(pi * u) / (pi * u);
        y[x] *= s;
    }
    float sum = 0.0f;
    for (float v : y) sum += v;
    const float norm = sum / static_cast<float>(kOversampling);

    std::vector<float> table(kTableSize);
    for (int k = 0; k < kTaps; ++k) {
        for (int q = 0; q < kOversampling; ++q) {
            table[static_cast<std::size_t>(kOversampling - 1 - q) * kTaps + k] = y[kOversampling * k + q] / norm;
        }
    }
    return table;
}

float interpolate(const float* window, const std::vector<float>& table, double pos) {
    const double whole = std::floor(pos);
    const auto j0 = static_cast<int>(std::floor((pos - whole) * kOversampling));
    const bool wraps = j0 + 1 == kOversampling;
    const float* next = wraps ? window + 1 : window;
    const int j1 = wraps ? 0 : j0 + 1;
    const auto frac = static_cast<float>(pos * kOversampling - std::floor(pos * kOversampling));

    const float y0 = dot(window, table.data() + static_cast<std::size_t>(j0) * kTaps);
    const float y1 = dot(next, table.data() + static_cast<std::size_t>(j1) * kTaps);
    return (y1 - y0) * frac + y0;
}

}  // namespace quorvane::audio::sinc
