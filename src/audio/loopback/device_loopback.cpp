#include "audio/loopback/device_loopback.hpp"

#include <format>

#include "logging/log.hpp"

namespace quorvane::audio {
namespace {
constexpr std::string_view kTarget = "quorvane_lib::audio::loopback::device_loopback";
}

Result<std::unique_ptr<DeviceLoopback>> open_device_loopback() {
    auto layer = platform::audio_devices();
    auto device = layer->default_output_device();
    if (!device) return fail(AppError::general("No output device found for loopback capture"));

    auto config = layer->default_input_config(*device);
    if (!config) {
        config = layer->default_output_config(*device);
        if (!config) return fail(AppError::general(std::format("No supported config: {}", config.error())));
    }
    auto buffer = std::make_shared<SampleBuffer>();
    auto on_data = sample_appender(config->format, buffer);
    if (!on_data)
        return fail(AppError::general(
            std::format("Unsupported loopback sample format: {}", platform::short_name(config->format))));
    auto stream = layer->build_input_stream(*device, *config, std::move(*on_data), [](const std::string& message) {
        logging::error(kTarget, "Loopback stream error: {}", message);
    });
    if (!stream) return fail(AppError::general(std::format("Failed to build loopback stream: {}", stream.error())));
    return std::make_unique<DeviceLoopback>(
        AudioCapture{std::move(*stream), config->sample_rate, config->channels, std::move(buffer)});
}

Status DeviceLoopback::start() {
    auto played = capture_.stream->play();
    if (!played) return fail(AppError::general(std::format("Failed to start loopback: {}", played.error())));
    return {};
}

Status DeviceLoopback::stop() {
    auto paused = capture_.stream->pause();
    if (!paused) return fail(AppError::general(std::format("Failed to stop loopback: {}", paused.error())));
    return {};
}

}  // namespace quorvane::audio
