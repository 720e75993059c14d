#pragma once
// One-shot windowed-sinc sample-rate conversion of one channel.
//
// The converter is built for the call and sized for the whole input as one
// block: nothing carries over between calls, and the last input samples that
// the filter would only reach with more input produce no output (about
// 129 + ceil(from/to) of them). 4800 samples at 48 kHz give 1556 at 16 kHz.
#include <cstdint>
#include <span>
#include <vector>

#include "error.hpp"

namespace quorvane::audio {

// Failures are General errors: "Failed to create resampler: …" for rates the
// converter cannot be built for. Equal rates return a copy.
Result<std::vector<float>> resample(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate);

}  // namespace quorvane::audio
