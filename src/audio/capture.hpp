#pragma once
// Capture streams: an input stream of the audio-device layer whose blocks are
// converted to 32-bit float and appended to a shared sample buffer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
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

// When a stream failed (the sound server went away, the device was removed):
// set from the stream's own thread, read by the stream's consumer.
class StreamFailure {
public:
    void mark() {
        std::int64_t expected = 0;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        failed_at_.compare_exchange_strong(expected, now == 0 ? 1 : now);
    }
    std::optional<std::chrono::steady_clock::time_point> failed_at() const {
        const auto at = failed_at_.load();
        if (at == 0) return std::nullopt;
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
    }

private:
    std::atomic<std::int64_t> failed_at_{0};
};
using StreamFailurePtr = std::shared_ptr<StreamFailure>;

// Opens the device with its default input configuration (I16, U16 or F32). A
// stream error is logged and, when given, marked on `failure`.
Result<AudioCapture> open_input_capture(const platform::Device& device, StreamFailurePtr failure = nullptr);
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
