#pragma once
// Continuous conversion of one channel for a recording: the same converter as
// `resample`, but fed block by block. The filter history and the read position
// carry over from block to block, so the output is the same as converting the
// whole stream at once, without a gap or a restart at the block edges.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/sinc_kernel.hpp"
#include "error.hpp"

namespace quorvane::audio {

class StreamResampler {
public:
    // "Failed to create resampler: …" for rates no converter can be built for.
    static Result<StreamResampler> create(std::uint32_t from_rate, std::uint32_t to_rate);

    // Appends to `out` every output sample that the input so far determines.
    // About 129 input samples stay pending until more input (or flush) comes.
    void process(std::span<const float> samples, std::vector<float>& out);
    // Appends the outputs that stand for the pending input, as if silence
    // followed it. After a flush the stream's output covers its whole input:
    // n input samples give n × to / from outputs (rounded down).
    void flush(std::vector<float>& out);

    std::uint32_t from_rate() const { return from_rate_; }

private:
    StreamResampler(std::uint32_t from_rate, double ratio);
    void emit_while(std::vector<float>& out, std::int64_t available, double last_pos);

    std::uint32_t from_rate_;
    bool passthrough_;
    double step_ = 1.0;  // input samples per output sample
    std::shared_ptr<const sinc::Table> table_;
    // Input samples from absolute index window_start_ on; before index 0 the
    // stream is silent, as a fresh converter's history is.
    std::vector<float> window_;
    std::int64_t window_start_ = 0;
    std::int64_t received_ = 0;
    double pos_ = 0.0;  // read position of the last output
};

}  // namespace quorvane::audio
