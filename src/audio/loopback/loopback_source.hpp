#pragma once
// The recorder's system-audio source: what the machine plays (a device
// loopback) or nothing at all (a silent source).
#include <cstdint>
#include <memory>
#include <vector>

#include "error.hpp"

namespace quorvane::audio {

class LoopbackSource {
public:
    virtual ~LoopbackSource() = default;
    virtual Status start() = 0;
    virtual Status stop() = 0;
    // Everything delivered since the last take, interleaved; leaves it empty.
    virtual std::vector<float> take_samples() = 0;
    virtual std::uint32_t sample_rate() const = 0;
    virtual std::uint16_t channels() const = 0;
};

// Stands in when system audio is off or cannot be captured: never delivers.
class SilentLoopback final : public LoopbackSource {
public:
    explicit SilentLoopback(std::uint32_t sample_rate) : sample_rate_(sample_rate) {}
    Status start() override { return {}; }
    Status stop() override { return {}; }
    std::vector<float> take_samples() override { return {}; }
    std::uint32_t sample_rate() const override { return sample_rate_; }
    std::uint16_t channels() const override { return 1; }

private:
    std::uint32_t sample_rate_;
};

}  // namespace quorvane::audio
