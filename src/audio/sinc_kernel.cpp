#include "audio/sinc_kernel.hpp"

#include <array>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cmath>
#include <format>
#include <numbers>

namespace quorvane::audio::sinc {
namespace {

constexpr int kTableSize = kTaps * kOversampling;

// 256-term dot products: eight lanes with fused multiply-add where the
// processor has both, otherwise four; only the last bits depend on the choice.
float dot_portable(const float* a, const float* b) {
    std::array<float, 8> acc{};
    for (int k = 0; k < kTaps; k += 8) {
        for (int lane = 0; lane < 8; ++lane) acc[lane] += a[k + lane] * b[k + lane];
    }
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

#if defined(__x86_64__)
[[gnu::target("avx2,fma")]] float dot_fma8(const float* a, const float* b) {
    // Four chains of eight lanes, so the additions do not wait on each other.
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps(), acc2 = _mm256_setzero_ps(),
           acc3 = _mm256_setzero_ps();
    for (int k = 0; k < kTaps; k += 32) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 8), _mm256_loadu_ps(b + k + 8), acc1);
        acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 16), _mm256_loadu_ps(b + k + 16), acc2);
        acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 24), _mm256_loadu_ps(b + k + 24), acc3);
    }
    const __m256 acc = _mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3));
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    const __m128 pairs = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}
#endif

using DotProduct = float (*)(const float*, const float*);

DotProduct choose_dot() {
#if defined(__x86_64__)
    // Chosen while statics are initialised, possibly before the CPU model is read.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return dot_fma8;
#endif
    return dot_portable;
}

const DotProduct dot = choose_dot();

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
    const double whole = floor_of(pos);
    const auto j0 = static_cast<int>(floor_of((pos - whole) * kOversampling));
    const bool wraps = j0 + 1 == kOversampling;
    const float* next = wraps ? window + 1 : window;
    const int j1 = wraps ? 0 : j0 + 1;
    const auto frac = static_cast<float>(pos * kOversampling - floor_of(pos * kOversampling));

    const float y0 = dot(window, table.data() + static_cast<std::size_t>(j0) * kTaps);
    // On a table row exactly (every output of a whole-number ratio such as
    // 48 kHz to 16 kHz) the neighbour's weight is zero.
    if (frac == 0.0f) return y0;
    const float y1 = dot(next, table.data() + static_cast<std::size_t>(j1) * kTaps);
    return (y1 - y0) * frac + y0;
}

}  // namespace quorvane::audio::sinc
