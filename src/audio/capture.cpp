/*
 * Turns a device's raw byte blocks into float samples in a shared buffer. build_capture picks a
 * converter for the stream's format, gives it a reference to a new SampleBuffer and returns the
 * stopped stream together with that same buffer, so the consumer reads what the callback appends.
 * open_input_capture adds the device's default configuration and the error reporting;
 * start_capture and stop_capture then play and pause the stream. Samples keep the layer's order,
 * with channels neither mixed nor separated here.
 */
#include "audio/capture.hpp"

#include <cstring>
#include <format>

#include "logging/log.hpp"

namespace quorvane::audio {
namespace {

constexpr std::string_view kTarget = "quorvane_lib::audio::capture";

// Shared by the integer formats: Sample is the type as it lies in the block, `convert` maps one
// value to float. The callback holds its own reference to the buffer, so the buffer lives at least
// as long as the callback.
template <class Sample, class Convert>
platform::DataCallback converting_appender(SampleBufferPtr buffer, Convert convert) {
    return [buffer = std::move(buffer), convert](std::span<const std::byte> block) {
        // The division drops an incomplete sample at the end: 5 bytes of 16-bit data give 2
        // samples.
        std::vector<float> converted(block.size() / sizeof(Sample));
        for (std::size_t i = 0; i < converted.size(); ++i) {
            Sample x;
            // The block is plain bytes with no promised alignment, so each sample is copied out
            // instead of being read through a cast pointer.
            std::memcpy(&x, block.data() + i * sizeof(Sample), sizeof(Sample));
            converted[i] = convert(x);
        }
        buffer->append(converted);
    };
}

}  // namespace

std::optional<platform::DataCallback> sample_appender(platform::SampleFormat format, SampleBufferPtr buffer) {
    using platform::SampleFormat;
    switch (format) {
        case SampleFormat::I16:
            // 32767 becomes exactly 1.0, while -32768 lands slightly below -1.0.
            return converting_appender<std::int16_t>(std::move(buffer),
                                                     [](std::int16_t x) { return static_cast<float>(x) / 32767.0f; });
        case SampleFormat::U16:
            return converting_appender<std::uint16_t>(std::move(buffer), [](std::uint16_t x) {
                // Unsigned samples have their rest point in the middle: 0 gives -1.0, 65535 gives
                // 1.0 and 32768 about 0.
                return (static_cast<float>(x) / 65535.0f) * 2.0f - 1.0f;
            });
        case SampleFormat::F32:
            return [buffer = std::move(buffer)](std::span<const std::byte> block) {
                const std::size_t n = block.size() / sizeof(float);
                // Float data needs no conversion, so an aligned block is appended straight from
                // the layer's memory; a misaligned one must be copied first, because reading
                // floats through such a pointer is undefined.
                if (reinterpret_cast<std::uintptr_t>(block.data()) % alignof(float) == 0) {
                    buffer->append(std::span(reinterpret_cast<const float*>(block.data()), n));
                } else {
                    std::vector<float> copy(n);
                    std::memcpy(copy.data(), block.data(), n * sizeof(float));
                    buffer->append(copy);
                }
            };
        default: return std::nullopt;
    }
}

std::expected<AudioCapture, StreamRefusal> build_capture(const platform::Device& device,
                                                         const platform::StreamConfig& config,
                                                         platform::ErrorCallback on_error) {
    auto buffer = std::make_shared<SampleBuffer>();
    // The callback gets a copy of the pointer, since `buffer` itself is still needed for the
    // returned capture.
    auto on_data = sample_appender(config.format, buffer);
    // The flag separates the two kinds of refusal, so each caller can word its own message; here
    // the text is just the format's short name.
    if (!on_data) return std::unexpected(StreamRefusal{true, std::string(platform::short_name(config.format))});
    auto stream = platform::audio_devices()->build_input_stream(device, config, std::move(*on_data), std::move(on_error));
    if (!stream) return std::unexpected(StreamRefusal{false, std::move(stream.error())});
    return AudioCapture{std::move(*stream), config.sample_rate, config.channels, std::move(buffer)};
}

Result<AudioCapture> open_input_capture(const platform::Device& device, StreamFailurePtr failure) {
    auto config = platform::audio_devices()->default_input_config(device);
    if (!config) return fail(AppError::general(std::format("No supported input config: {}", config.error())));
    // The lambda keeps its own reference to `failure`, which may be null; the error is logged
    // either way.
    auto capture = build_capture(device, *config, [failure](const std::string& message) {
        logging::error(kTarget, "Audio input stream error: {}", message);
        if (failure) failure->mark();
    });
    if (!capture) {
        const auto& refusal = capture.error();
        return fail(AppError::general(refusal.unsupported_format
                                          ? std::format("Unsupported sample format: {}", refusal.message)
                                          : std::format("Failed to build input stream: {}", refusal.message)));
    }
    return std::move(*capture);
}

Status start_capture(AudioCapture& capture) {
    auto played = capture.stream->play();
    if (!played) return fail(AppError::general(std::format("Failed to start capture: {}", played.error())));
    return {};
}

// Pausing leaves the stream open and the collected samples in the buffer; destroying the capture
// is what closes it.
Status stop_capture(AudioCapture& capture) {
    auto paused = capture.stream->pause();
    if (!paused) return fail(AppError::general(std::format("Failed to stop capture: {}", paused.error())));
    return {};
}

}  // namespace quorvane::audio
