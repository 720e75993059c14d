/*
 * Converts a whole block in one call: it checks the rates, fetches the shared filter table, puts
 * silence before the input, counts the outputs that fit and lets the kernel compute them.
 */
#include "audio/resampler.hpp"

#include <algorithm>
#include <cmath>

#include "audio/sinc_kernel.hpp"

namespace quorvane::audio {
namespace {
constexpr std::size_t kHistory = 2 * sinc::kTaps;  // zeros a fresh converter starts with
}  // namespace

Result<std::vector<float>> resample(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate) {
    if (from_rate == to_rate) return std::vector<float>(samples.begin(), samples.end());

    auto ratio_checked = sinc::ratio_for(from_rate, to_rate);
    if (!ratio_checked) return std::unexpected(ratio_checked.error());
    const double ratio = *ratio_checked;

    const auto table = sinc::shared_table(sinc::cutoff_for(ratio));

    const auto n = static_cast<std::int64_t>(samples.size());
    // The zeros stand for input indices -512 to -1, so the kernel is told that buffer[0] has index
    // -kHistory.
    std::vector<float> buffer(samples.size() + kHistory, 0.0f);
    std::ranges::copy(samples, buffer.begin() + kHistory);

    const double step = 1.0 / ratio;  // input samples per output sample
    // The loop below tests a position before stepping, but the kernel reads after stepping; the
    // ceil(step) margin keeps the last 257-sample window inside the input.
    const auto end = static_cast<double>(n - (sinc::kTaps + 1) - static_cast<std::int64_t>(std::ceil(step)));

    const double start = -static_cast<double>(sinc::kHalfTaps);
    std::size_t count = 0;
    // With 4800 samples and step 3, end is 4540 and (4540 + 128) / 3 gives 1556; too short an
    // input leaves count at 0.
    for (double pos = start; pos < end; pos += step) ++count;
    std::vector<float> out;
    sinc::interpolate_run(buffer, -static_cast<std::int64_t>(kHistory), *table, start, step, count, out);
    return out;
}

}  // namespace quorvane::audio
