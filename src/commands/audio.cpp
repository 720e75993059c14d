// Capture devices for the settings page and the microphone test. The test
// stores its open capture in AppState.mic_test; a plain level thread per test
// emits "mic-test-level" every 50 ms until the generation counter moves on.
// `mic_test` is never held with another lock, nor across opening a device or
// emitting an event.
#include <chrono>
#include <format>
#include <thread>
#include <utility>

#include "app/app_state.hpp"
#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "audio/level.hpp"
#include "audio/mic_test.hpp"
#include "commands/registry.hpp"

namespace quorvane::commands {
namespace {

constexpr auto kLevelPeriod = std::chrono::milliseconds(50);

TextResult<Json> get_audio_devices() { return json_array_of(audio::list_input_devices()); }

void mic_level_thread_main(core::AppHandlePtr app, std::uint64_t generation) {
    auto state = app->state();
    if (!state) return;
    while (true) {
        std::this_thread::sleep_for(kLevelPeriod);
        if (state->mic_test_generation.load() != generation) return;
        float level = 0.0f;
        {
            auto test = state->mic_test.lock();
            if (!test || !**test) return;
            const std::vector<float> samples = (**test)->buffer().take();
            level = audio::audio_level(samples);
        }
        app->emit("mic-test-level", json_f32(level));
    }
}

TextResult<void> start_mic_test(const core::AppHandlePtr& app, AppState& state, std::string device_id) {
    {
        auto test = state.mic_test.lock();
        if (!test) return fail_text(test.error());
        if (auto previous = std::exchange(**test, std::nullopt)) (void)audio::stop_capture(previous->capture());
    }
    const std::uint64_t generation = state.mic_test_generation.fetch_add(1) + 1;

    auto device = audio::find_input_device(device_id);
    if (!device) return fail_text(device.error().text());
    auto capture = audio::open_input_capture(*device);
    if (!capture) return fail_text(capture.error().text());
    if (auto started = audio::start_capture(*capture); !started) return fail_text(started.error().text());
    audio::MicTest opened(std::move(*capture));
    {
        auto test = state.mic_test.lock();
        if (!test) return fail_text(test.error());
        // A start that ran meanwhile stored its own test: this one replaces it.
        **test = std::move(opened);
    }
    try {
        std::thread(mic_level_thread_main, app, generation).detach();
    } catch (const std::system_error& e) {
        return fail_text(std::format("Failed to start the level thread: {}", e.what()));
    }
    return {};
}

TextResult<void> stop_mic_test(AppState& state) {
    state.mic_test_generation.fetch_add(1);
    auto test = state.mic_test.lock();
    if (!test) return fail_text(test.error());
    auto stored = std::exchange(**test, std::nullopt);
    if (!stored) return {};
    if (auto stopped = audio::stop_capture(stored->capture()); !stopped) return fail_text(stopped.error().text());
    return {};
}

}  // namespace

void add_audio_commands(core::CommandTable& table) {
    table.add("get_audio_devices", get_audio_devices);
    table.add("start_mic_test", {"deviceId"}, start_mic_test);
    table.add("stop_mic_test", stop_mic_test);
}

}  // namespace quorvane::commands
