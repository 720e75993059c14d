#include "audio/sample_buffer.hpp"

namespace quorvane::audio {

void SampleBuffer::append(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    if (limit_ != 0 && samples_.size() > limit_) {
        // Drop down to half the cap so an abandoned buffer costs one move per
        // half-cap of audio, not one per block.
        const std::size_t keep = limit_ / 2;
        samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(keep));
    }
}

std::vector<float> SampleBuffer::take() {
    std::vector<float> taken;
    std::lock_guard lock(mutex_);
    taken.swap(samples_);
    return taken;
}

std::size_t SampleBuffer::size() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

void SampleBuffer::set_limit(std::size_t max_samples) {
    std::lock_guard lock(mutex_);
    limit_ = max_samples;
}

}  // namespace quorvane::audio
