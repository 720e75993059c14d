#pragma once
// Capture streams: an input stream of the audio-device layer whose blocks are
// converted to 32-bit float and appended to a shared sample buffer.
#include <cstdint>
#include <expected>
#include <string>
#include <memory>
#include <span>
#include <vector>

#include "audio/sample_buffer.hpp"
#include "error.hpp"
#include "platform/audio_devices.hpp"

namespace quorvane::audio {

// One open input stream, built stopped. Destroying it closes the stream.
struct AudioCapture {
    std::unique_ptr<platform::InputStream> stream;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleBufferPtr buffer;
};

// Opens the device with its default input configuration (I16, U16 or F32).
Result<AudioCapture> open_input_capture(const platform::Device& device);
Status start_capture(AudioCapture& capture);
Status stop_capture(AudioCapture& capture);

// The data callback for a stream of `format`, appending to `buffer`; nullopt
// for a format that is not accepted.
std::optional<platform::DataCallback> sample_appender(platform::SampleFormat format, SampleBufferPtr buffer);

// Why a stream could not be built: a format that is not accepted, or the
// layer's refusal (its message).
struct StreamRefusal {
    bool unsupported_format = false;
    std::string message;
};

// Builds a stopped stream on the device in `config` that fills a new buffer.
std::expected<AudioCapture, StreamRefusal> build_capture(const platform::Device& device,
                                                         const platform::StreamConfig& config,
                                                         platform::ErrorCallback on_error);

}  // namespace quorvane::audio
