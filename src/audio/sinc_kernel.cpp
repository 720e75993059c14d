#include "audio/sinc_kernel.hpp"

#include <array>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <algorithm>
#include <cmath>
#include <format>
#include <map>
#include <mutex>
#include <numbers>

namespace quorvane::audio::sinc {
namespace {

constexpr int kTableSize = kTaps * kOversampling;

// 256-term dot products: eight lanes with fused multiply-add where the
// processor has both, otherwise four; only the last bits depend on the choice.
// The paired forms give each product exactly the bits of the single one.
float dot_portable(const float* a, const float* b) {
    std::array<float, 8> acc{};
    for (int k = 0; k < kTaps; k += 8) {
        for (int lane = 0; lane < 8; ++lane) acc[lane] += a[k + lane] * b[k + lane];
    }
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

void dot_pair_portable(const float* a0, const float* b0, const float* a1, const float* b1, float* result) {
    result[0] = dot_portable(a0, b0);
    result[1] = dot_portable(a1, b1);
}

#if defined(__x86_64__)
[[gnu::target("avx2,fma")]] inline float sum_chains(__m256 acc0, __m256 acc1, __m256 acc2, __m256 acc3) {
    const __m256 acc = _mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3));
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    const __m128 pairs = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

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
    return sum_chains(acc0, acc1, acc2, acc3);
}

// Two products side by side: eight independent chains keep both fused
// multiply-add units busy, where one product's four chains leave them waiting.
// When both read the same table row (every output of a whole-number ratio)
// the row is loaded once for both.
[[gnu::target("avx2,fma")]] void dot_pair_fma8(const float* a0, const float* b0, const float* a1, const float* b1,
                                               float* result) {
    __m256 x0 = _mm256_setzero_ps(), x1 = _mm256_setzero_ps(), x2 = _mm256_setzero_ps(), x3 = _mm256_setzero_ps();
    __m256 y0 = _mm256_setzero_ps(), y1 = _mm256_setzero_ps(), y2 = _mm256_setzero_ps(), y3 = _mm256_setzero_ps();
    if (b0 == b1) {
        for (int k = 0; k < kTaps; k += 32) {
            const __m256 c0 = _mm256_loadu_ps(b0 + k), c1 = _mm256_loadu_ps(b0 + k + 8);
            x0 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + k), c0, x0);
            y0 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + k), c0, y0);
            x1 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + k + 8), c1, x1);
            y1 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + k + 8), c1, y1);
            const __m256 c2 = _mm256_loadu_ps(b0 + k + 16), c3 = _mm256_loadu_ps(b0 + k + 24);
            x2 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + k + 16), c2, x2);
            y2 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + k + 16), c2, y2);
            x3 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + k + 24), c3, x3);
            y3 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + k + 24), c3, y3);
        }
    } else {
        for (int k = 0; k < kTaps; k += 32) {
            x0 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + k), _mm256_loadu_ps(b0 + k), x0);
            y0 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + k), _mm256_loadu_ps(b1 + k), y0);
            x1 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + k + 8), _mm256_loadu_ps(b0 + k + 8), x1);
            y1 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + k + 8), _mm256_loadu_ps(b1 + k + 8), y1);
            x2 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + k + 16), _mm256_loadu_ps(b0 + k + 16), x2);
            y2 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + k + 16), _mm256_loadu_ps(b1 + k + 16), y2);
            x3 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + k + 24), _mm256_loadu_ps(b0 + k + 24), x3);
            y3 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + k + 24), _mm256_loadu_ps(b1 + k + 24), y3);
        }
    }
    result[0] = sum_chains(x0, x1, x2, x3);
    result[1] = sum_chains(y0, y1, y2, y3);
}

#endif

struct DotProducts {
    float (*one)(const float*, const float*);
    void (*pair)(const float*, const float*, const float*, const float*, float*);
};

DotProducts choose_dot() {
#if defined(__x86_64__)
    // Chosen while statics are initialised, possibly before the CPU model is read.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {dot_fma8, dot_pair_fma8};
#endif
    return {dot_portable, dot_pair_portable};
}

const DotProducts dot = choose_dot();

// Where read position `pos` falls in the table: the input sample at or before
// it, the row at or before it, the row after it (on the next input sample
// when it wraps) and the latter's weight. Scaling by the row count is exact,
// so one floor of the scaled position gives the row as well as the weight.
struct Rows {
    std::int64_t first;
    int j0;
    int j1;
    int next;  // 1 when the row after lies on the next input sample
    float frac;
};

inline Rows rows_at(double pos) {
    const auto first = static_cast<std::int64_t>(floor_of(pos));
    const double scaled = pos * kOversampling;
    const double scaled_floor = floor_of(scaled);
    const auto j0 = static_cast<int>(static_cast<std::int64_t>(scaled_floor) - first * kOversampling);
    const int wraps = j0 + 1 == kOversampling ? 1 : 0;
    return {first, j0, wraps != 0 ? 0 : j0 + 1, wraps, static_cast<float>(scaled - scaled_floor)};
}

const float* row(const Table& table, int j) { return table.data() + static_cast<std::size_t>(j) * kTaps; }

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

Table build_table(float cutoff) {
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

    Table table(kTableSize);
    for (int k = 0; k < kTaps; ++k) {
        for (int q = 0; q < kOversampling; ++q) {
            table[static_cast<std::size_t>(kOversampling - 1 - q) * kTaps + k] = y[kOversampling * k + q] / norm;
        }
    }
    return table;
}

std::shared_ptr<const Table> shared_table(float cutoff) {
    // Few rate pairs occur in one run (the devices' rates to 16 kHz); should
    // many come up, the cache starts over rather than grow.
    static std::mutex mutex;
    static std::map<float, std::shared_ptr<const Table>> tables;
    std::lock_guard lock(mutex);
    if (auto found = tables.find(cutoff); found != tables.end()) return found->second;
    if (tables.size() >= 8) tables.clear();
    auto table = std::make_shared<const Table>(build_table(cutoff));
    tables.emplace(cutoff, table);
    return table;
}

float interpolate(const float* window, const Table& table, double pos) {
    const Rows at = rows_at(pos);
    const float y0 = dot.one(window, row(table, at.j0));
    // On a table row exactly (every output of a whole-number ratio such as
    // 48 kHz to 16 kHz) the neighbour's weight is zero.
    if (at.frac == 0.0f) return y0;
    const float y1 = dot.one(window + at.next, row(table, at.j1));
    return (y1 - y0) * at.frac + y0;
}

double interpolate_run(std::span<const float> input, std::int64_t first_index, const Table& table, double pos,
                       double step, std::size_t count, std::vector<float>& out) {
    const std::size_t done = out.size();
    out.resize(done + count);
    float* dest = out.data() + done;

    if (step == floor_of(step) && pos == floor_of(pos)) {
        // Whole-number steps from a whole position (48 kHz to 16 kHz): every
        // output sits on table row 0 with no neighbour, and the positions are
        // exact integers, so they need no floors.
        const auto stride = static_cast<std::int64_t>(step);
        const float* window = input.data() + (static_cast<std::int64_t>(pos) - first_index) + stride;
        const float* row0 = row(table, 0);
        std::size_t i = 0;
        for (; i + 1 < count; i += 2, window += 2 * stride) dot.pair(window, row0, window + stride, row0, dest + i);
        for (; i < count; ++i, window += stride) dest[i] = dot.one(window, row0);
        return pos + static_cast<double>(count) * step;
    }

    // Other ratios are taken in batches: first every product a batch needs,
    // then the products two at a time, then the outputs from them.
    constexpr std::size_t kBatch = 64;
    std::array<const float*, 2 * kBatch> windows{};
    std::array<const float*, 2 * kBatch> rows{};
    std::array<float, 2 * kBatch> products{};
    std::array<float, kBatch> fracs{};
    while (count > 0) {
        const std::size_t n = std::min(count, kBatch);
        std::size_t jobs = 0;
        for (std::size_t i = 0; i < n; ++i) {
            pos += step;
            const Rows at = rows_at(pos);
            const float* window = input.data() + (at.first - first_index);
            windows[jobs] = window;
            rows[jobs++] = row(table, at.j0);
            fracs[i] = at.frac;
            if (at.frac != 0.0f) {
                windows[jobs] = window + at.next;
                rows[jobs++] = row(table, at.j1);
            }
        }
        std::size_t j = 0;
        for (; j + 1 < jobs; j += 2) dot.pair(windows[j], rows[j], windows[j + 1], rows[j + 1], &products[j]);
        if (j < jobs) products[j] = dot.one(windows[j], rows[j]);
        j = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const float y0 = products[j++];
            if (fracs[i] == 0.0f) {
                *dest++ = y0;
                continue;
            }
            const float y1 = products[j++];
            *dest++ = (y1 - y0) * fracs[i] + y0;
        }
        count -= n;
    }
    return pos;
}

}  // namespace quorvane::audio::sinc
