#include "audio/stream_resampler.hpp"

#include <cmath>
#include <limits>

#include "audio/sinc_kernel.hpp"

namespace quorvane::audio {

Result<StreamResampler> StreamResampler::create(std::uint32_t from_rate, std::uint32_t to_rate) {
    if (from_rate == to_rate) return StreamResampler(from_rate, 1.0);
    auto ratio = sinc::ratio_for(from_rate, to_rate);
    if (!ratio) return std::unexpected(ratio.error());
    return StreamResampler(from_rate, *ratio);
}

StreamResampler::StreamResampler(std::uint32_t from_rate, double ratio)
    : from_rate_(from_rate), passthrough_(ratio == 1.0) {
    if (passthrough_) return;
    step_ = 1.0 / ratio;
    table_ = sinc::shared_table(sinc::cutoff_for(ratio));
    // The first output reads from index floor(-128 + step) on; the silence
    // before the stream is kept as explicit zeros.
    pos_ = -static_cast<double>(sinc::kHalfTaps);
    window_start_ = -sinc::kTaps;
    window_.assign(sinc::kTaps, 0.0f);
}

void StreamResampler::emit_while(std::vector<float>& out, std::int64_t available, double last_pos) {
    // An output at position p reads input floor(p) .. floor(p) + 256, so it
    // needs floor(p) < available - 256, that is p < available - 256.
    const auto below = static_cast<double>(available - sinc::kTaps);
    std::size_t count = 0;
    for (double next = pos_ + step_; next < below && next <= last_pos; next += step_) ++count;
    pos_ = sinc::interpolate_run(window_, window_start_, *table_, pos_, step_, count, out);
    // Keep what the next output can still read.
    const auto keep_from = static_cast<std::int64_t>(sinc::floor_of(pos_ + step_));
    if (keep_from > window_start_) {
        const auto drop = std::min<std::int64_t>(keep_from - window_start_, static_cast<std::int64_t>(window_.size()));
        window_.erase(window_.begin(), window_.begin() + drop);
        window_start_ += drop;
    }
}

void StreamResampler::process(std::span<const float> samples, std::vector<float>& out) {
    if (passthrough_) {
        out.insert(out.end(), samples.begin(), samples.end());
        return;
    }
    window_.insert(window_.end(), samples.begin(), samples.end());
    received_ += static_cast<std::int64_t>(samples.size());
    emit_while(out, received_, std::numeric_limits<double>::infinity());
}

void StreamResampler::flush(std::vector<float>& out) {
    if (passthrough_) return;
    // Output k stands for input position p + 127: emit those inside the input.
    const double last_pos = static_cast<double>(received_) - sinc::kHalfTaps;
    const std::int64_t padded = received_ + sinc::kTaps + 2 + static_cast<std::int64_t>(std::ceil(step_));
    window_.resize(static_cast<std::size_t>(padded - window_start_), 0.0f);
    emit_while(out, padded, last_pos);
    // Whatever follows continues after the silence just assumed.
    received_ = window_start_ + static_cast<std::int64_t>(window_.size());
}

}  // namespace quorvane::audio
