#pragma once
// The audio-device layer: what the capture code needs of the system's sound
// server. Devices are capture devices (inputs) and playback devices (outputs);
// an input stream built on an output device records what that device plays.
// Every failure is the layer's own message; callers put it behind their texts.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace quorvane::platform {

enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// "I16", "F32", … as error texts write a format.
std::string_view short_name(SampleFormat format);
// Bytes of one sample as the layer delivers it (I24 and U24 come in 4 bytes).
std::size_t sample_bytes(SampleFormat format);

struct StreamConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
};

enum class DeviceKind : std::uint8_t { Input, Output };

struct Device {
    // The layer's own handle for the device (a server-side name).
    std::string handle;
    // The name shown to the user; absent when the layer cannot tell it.
    std::optional<std::string> name;
    DeviceKind kind = DeviceKind::Input;
};

// One block of interleaved samples in the stream's format, native byte order.
using DataCallback = std::function<void(std::span<const std::byte> block)>;
using ErrorCallback = std::function<void(const std::string& message)>;

using LayerStatus = TextResult<void>;

// An open stream. It is built stopped; the callbacks run on the stream's own
// thread while it plays. Destroying it closes the stream: no callback runs
// after the destructor has returned.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual LayerStatus play() = 0;
    virtual LayerStatus pause() = 0;
};

class AudioDeviceLayer {
public:
    virtual ~AudioDeviceLayer() = default;

    // Capture devices in the layer's order.
    virtual TextResult<std::vector<Device>> input_devices() = 0;
    virtual std::optional<Device> default_input_device() = 0;
    virtual std::optional<Device> default_output_device() = 0;

    // The device's native format for recording from it; an output device refuses.
    virtual TextResult<StreamConfig> default_input_config(const Device& device) = 0;
    // The device's native format for playing to it; an input device refuses.
    virtual TextResult<StreamConfig> default_output_config(const Device& device) = 0;

    virtual TextResult<std::unique_ptr<InputStream>> build_input_stream(const Device& device,
                                                                        const StreamConfig& config,
                                                                        DataCallback on_data,
                                                                        ErrorCallback on_error) = 0;
};

using AudioDeviceLayerPtr = std::shared_ptr<AudioDeviceLayer>;

// The layer the program uses: the PulseAudio one unless another was installed.
AudioDeviceLayerPtr audio_devices();
// Replaces the process's layer and returns the previous one (tests install fakes).
AudioDeviceLayerPtr install_audio_devices(AudioDeviceLayerPtr layer);

}  // namespace quorvane::platform
