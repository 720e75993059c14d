/*
 * Captures from the default output device by building an input stream on it with the same
 * build_capture that microphones use. Opening settles device and configuration and returns a
 * stopped stream; start and stop then play and pause it, and samples arrive in the capture's
 * shared buffer.
 */
#include "audio/loopback/device_loopback.hpp"

#include <format>

#include "logging/log.hpp"

namespace quorvane::audio {
namespace {
constexpr std::string_view kTarget = "quorvane_lib::audio::loopback::device_loopback";
}

Result<std::unique_ptr<DeviceLoopback>> open_device_loopback(StreamFailurePtr failure) {
    auto layer = platform::audio_devices();
    auto device = layer->default_output_device();
    if (!device) return fail(AppError::general("No output device found for loopback capture"));

    // The device's input configuration is tried first and its output configuration second. If both
    // fail, the message carries the second error, because the first is overwritten.
    auto config = layer->default_input_config(*device);
    if (!config) {
        config = layer->default_output_config(*device);
        if (!config) return fail(AppError::general(std::format("No supported config: {}", config.error())));
    }
    // The callback shares ownership of `failure`, so the mark can still be set after the opener
    // has returned.
    auto capture = build_capture(*device, *config, [failure](const std::string& message) {
        logging::error(kTarget, "Loopback stream error: {}", message);
        if (failure) failure->mark();
    });
    if (!capture) {
        const auto& refusal = capture.error();
        return fail(AppError::general(refusal.unsupported_format
                                          ? std::format("Unsupported loopback sample format: {}", refusal.message)
                                          : std::format("Failed to build loopback stream: {}", refusal.message)));
    }
    return std::make_unique<DeviceLoopback>(std::move(*capture));
}

Status DeviceLoopback::start() {
    auto played = capture_.stream->play();
    if (!played) return fail(AppError::general(std::format("Failed to start loopback: {}", played.error())));
    return {};
}

// The stream is only paused and stays owned by capture_, so closing it is left to the object's
// destruction.
Status DeviceLoopback::stop() {
    auto paused = capture_.stream->pause();
    if (!paused) return fail(AppError::general(std::format("Failed to stop loopback: {}", paused.error())));
    return {};
}

}  // namespace quorvane::audio
