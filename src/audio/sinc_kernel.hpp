#pragma once
// The windowed-sinc kernel shared by the one-shot and the streaming
// converters: a table of 256 rows of 256 taps and linear interpolation
// between two neighbouring rows.
#include <cstdint>
#include <vector>

#include "error.hpp"

namespace quorvane::audio::sinc {

inline constexpr int kTaps = 256;          // filter length per output sample
inline constexpr int kOversampling = 256;  // table rows between two input samples
inline constexpr int kHalfTaps = kTaps / 2;

// The ratio to/from, or "Failed to create resampler: …" for rates no
// converter can be built for.
Result<double> ratio_for(std::uint32_t from_rate, std::uint32_t to_rate);

// floor() for read positions (well inside the 64-bit range), without the
// library call that plain x86-64 makes of it.
inline double floor_of(double x) {
    const auto whole = static_cast<std::int64_t>(x);
    return static_cast<double>(whole - (x < static_cast<double>(whole) ? 1 : 0));
}

// Cutoff relative to the input's Nyquist frequency for a ratio to/from.
float cutoff_for(double ratio);

// Squared Blackman-Harris window over a sinc cut at `cutoff`, normalised so
// that every row sums to one. Row j, tap k holds the coefficient for the
// fractional position (255 - j) / 256.
std::vector<float> build_table(float cutoff);

// One output sample at read position `pos`; `window` points at the input
// sample floor(pos), and the 257 samples from there on are read.
float interpolate(const float* window, const std::vector<float>& table, double pos);

}  // namespace quorvane::audio::sinc
