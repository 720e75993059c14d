#pragma once
// System-audio capture: an input stream on the default output device, which
// the audio-device layer serves as a recording of what that device plays.
#include "audio/capture.hpp"
#include "audio/loopback/loopback_source.hpp"

namespace quorvane::audio {

class DeviceLoopback final : public LoopbackSource {
public:
    explicit DeviceLoopback(AudioCapture capture) : capture_(std::move(capture)) {}
    Status start() override;
    Status stop() override;
    std::vector<float> take_samples() override { return capture_.buffer->take(); }
    std::uint32_t sample_rate() const override { return capture_.sample_rate; }
    std::uint16_t channels() const override { return capture_.channels; }

private:
    AudioCapture capture_;
};

// Opens (stopped) the loopback of the system's default output device. A
// stream error is logged and, when given, marked on `failure`.
Result<std::unique_ptr<DeviceLoopback>> open_device_loopback(StreamFailurePtr failure = nullptr);

}  // namespace quorvane::audio
