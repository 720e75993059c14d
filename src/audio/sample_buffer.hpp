#pragma once
// Interleaved float samples handed from a stream's thread to a consumer. The
// stream appends; the consumer takes everything at once by a swap, so neither
// waits for the other's work.
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace quorvane::audio {

class SampleBuffer {
public:
    void append(std::span<const float> samples);
    // Everything buffered, in arrival order; the buffer is left empty.
    std::vector<float> take();
    std::size_t size() const;

    // Caps the buffer for a consumer that may stop taking: past `max_samples`
    // the oldest samples are dropped (0 = unbounded, the default).
    void set_limit(std::size_t max_samples);

private:
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::size_t limit_ = 0;
};

using SampleBufferPtr = std::shared_ptr<SampleBuffer>;

}  // namespace quorvane::audio
