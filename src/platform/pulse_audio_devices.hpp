#pragma once
// The audio-device layer over PulseAudio's client library (also served by
// PipeWire's PulseAudio server). Capture devices are the sources that do not
// monitor a sink, named by their description; the default devices are the
// server's default source and sink; an input stream on a sink records its
// monitor source, which is what the sink plays. Each query opens a short
// connection of its own; each stream has its own connection and thread.
#include "platform/audio_devices.hpp"

namespace quorvane::platform {

class PulseAudioDevices final : public AudioDeviceLayer {
public:
    TextResult<std::vector<Device>> input_devices() override;
    std::optional<Device> default_input_device() override;
    std::optional<Device> default_output_device() override;
    TextResult<StreamConfig> default_input_config(const Device& device) override;
    TextResult<StreamConfig> default_output_config(const Device& device) override;
    TextResult<std::unique_ptr<InputStream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                                DataCallback on_data,
                                                                ErrorCallback on_error) override;
};

}  // namespace quorvane::platform
