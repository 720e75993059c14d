#pragma once
// The windowed-sinc kernel shared by the one-shot and the streaming
// converters: a table of 256 rows of 256 taps and linear interpolation
// between two neighbouring rows.
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "error.hpp"

namespace quorvane::audio::sinc {

inline constexpr int kTaps = 256;          // filter length per output sample
inline constexpr int kOversampling = 256;  // table rows between two input samples
inline constexpr int kHalfTaps = kTaps / 2;

// Table storage starting on a cache line: rows are 1 KiB, so every row does
// too, and no load of eight taps straddles two lines.
template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlign{64};
    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, kAlign); }
    friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) { return true; }
};
using Table = std::vector<float, CacheLineAllocator<float>>;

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
Table build_table(float cutoff);

// build_table's result, computed once per cutoff and shared by every converter
// for that rate pair: building it costs more than converting a second of audio.
std::shared_ptr<const Table> shared_table(float cutoff);

// One output sample at read position `pos`; `window` points at the input
// sample floor(pos), and the 257 samples from there on are read.
float interpolate(const float* window, const Table& table, double pos);

// `count` outputs at the read positions pos + step, pos + 2 step, … (each the
// previous one plus step), appended to `out`; input sample i is
// input[i - first_index]. Each output has exactly the bits `interpolate` gives
// at its position; the dot products are computed two at a time so that the
// processor overlaps them. Returns the last read position.
double interpolate_run(std::span<const float> input, std::int64_t first_index, const Table& table, double pos,
                       double step, std::size_t count, std::vector<float>& out);

}  // namespace quorvane::audio::sinc
