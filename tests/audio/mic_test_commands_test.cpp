// The microphone test and the device list through the real dispatcher, with
// the fake device layer for exact samples.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/app_fixture.hpp"
#include "support/fake_audio_devices.hpp"
#include "support/poison.hpp"
#include "support/wait_until.hpp"

using namespace quorvane;
using platform::SampleFormat;
using test::wait_until;

namespace {

// Sends commands through the dispatcher and watches two results: events recorded by the
// application handle and the generation counter, which tells a level thread that its test is over.
class MicTestCommands : public test::AppTest {
protected:
    void TearDown() override {
        // Ends a test still running, whose thread would otherwise keep its reference to the
        // application. A poisoned lock is skipped because the command could only report the error.
        if (!state->mic_test.is_poisoned()) (void)call("stop_mic_test");
    }

    std::shared_ptr<test::FakeStream> playing(const std::string& device) {
        EXPECT_TRUE(wait_until([&] { return fake->stream(device) && fake->stream(device)->playing(); }));
        return fake->stream(device);
    }
    // Delivers blocks until a level event carries the expected value.
    bool level_reaches(test::FakeStream& stream, const std::vector<float>& block, std::function<bool(const Json&)> ok) {
        // Delivers again on every poll, since a pass that finds no new samples reports 0 and would
        // overwrite the level being waited for.
        return wait_until([&] {
            stream.deliver(block);
            const auto events = app->events_named("mic-test-level");
            return !events.empty() && ok(events.back().payload);
        });
    }
    std::uint64_t generation() const { return state->mic_test_generation.load(); }
    // The level thread holds the application handle while it runs: the
    // fixture's own reference is the last once every thread has ended.
    bool level_threads_ended() const { return wait_until([&] { return app.use_count() == 1; }); }

    std::shared_ptr<test::FakeAudioDevices> fake = test::FakeAudioDevices::with_mic_and_speakers();
    test::ScopedAudioDevices installed{fake};
};

// A null payload, which stands for a level that is not a number, does not count as near anything.
bool near(const Json& payload, double expected) {
    return payload.is_number() && std::abs(payload.get<double>() - expected) < 1e-4;
}

}  // namespace

TEST_F(MicTestCommands, LevelsFlowUntilTheTestStops) {
    auto started = call("start_mic_test", Json{{"deviceId", "Mic"}});
    ASSERT_TRUE(started.ok) << started.error();
    EXPECT_TRUE(started.value.is_null());
    EXPECT_EQ(generation(), 1u);
    auto mic = playing("Mic");
    // The expected levels fit a scale from -60 dB to 0 dB over the RMS. A constant 0.1 is -20 dB,
    // and (-20 + 60) / 60 = 2/3; 0.5 is about -6.02 dB, which gives 0.8997.
    EXPECT_TRUE(level_reaches(*mic, std::vector<float>(800, 0.1f), [](const Json& p) { return near(p, 2.0 / 3.0); }));
    EXPECT_TRUE(level_reaches(*mic, std::vector<float>(800, 0.5f), [](const Json& p) { return near(p, 0.8997); }));
    EXPECT_TRUE(level_reaches(*mic, {}, [](const Json& p) { return p == 0.0; })) << "an empty pass reports 0";
    // One NaN sample spoils the whole level, and JSON has no NaN, so the event carries null.
    EXPECT_TRUE(level_reaches(*mic, {0.5f, std::nanf("")}, [](const Json& p) { return p.is_null(); }));

    auto stopped = call("stop_mic_test");
    ASSERT_TRUE(stopped.ok);
    EXPECT_TRUE(stopped.value.is_null());
    EXPECT_EQ(generation(), 2u);
    EXPECT_TRUE(mic->closed());
    // At most one event that had passed its check before the stop may follow.
    const auto seen = app->events_named("mic-test-level").size();
    ASSERT_TRUE(level_threads_ended());
    EXPECT_LE(app->events_named("mic-test-level").size(), seen + 1);
}

TEST_F(MicTestCommands, AStartReplacesTheRunningTest) {
    fake->add_input("Headset", {48000, 2, SampleFormat::I16});
    ASSERT_TRUE(call("start_mic_test", Json{{"deviceId", "Mic"}}).ok);
    auto first = playing("Mic");
    ASSERT_TRUE(call("start_mic_test", Json{{"deviceId", "Headset"}}).ok);
    EXPECT_TRUE(first->closed());
    EXPECT_EQ(generation(), 2u);
    auto second = playing("Headset");
    // Interleaved channels count as they come: one silent channel of two.
    std::vector<std::int16_t> block;
    // 3277 is about 0.1 of full scale. Averaged with the silent channel the RMS falls to 0.0707,
    // or -23 dB, hence (-23.01 + 60) / 60 = 0.6165.
    for (int i = 0; i < 480; ++i) block.insert(block.end(), {3277, 0});
    EXPECT_TRUE(wait_until([&] {
        second->deliver(block);
        auto events = app->events_named("mic-test-level");
        return !events.empty() && events.back().payload.is_number() &&
               std::abs(events.back().payload.get<double>() - 0.6165) < 2e-3;
    }));

    // An unknown name runs on the default device.
    ASSERT_TRUE(call("start_mic_test", Json{{"deviceId", "Webcam"}}).ok);
    EXPECT_TRUE(second->closed());
    EXPECT_FALSE(playing("Mic")->closed());
}

TEST_F(MicTestCommands, AFailedStartStillEndsTheRunningTest) {
    ASSERT_TRUE(call("start_mic_test", Json{{"deviceId", "Mic"}}).ok);
    auto running = playing("Mic");
    // Without a default device the unknown name has nothing to fall back on, so the start fails
    // after the running test has been closed.
    fake->set_default_input(std::nullopt);
    EXPECT_EQ(call("start_mic_test", Json{{"deviceId", "Webcam"}}).error(), "No default input device found");
    EXPECT_TRUE(running->closed());
    EXPECT_FALSE((*state->mic_test.lock())->has_value());
    EXPECT_EQ(generation(), 2u);

    fake->add_input("Broken", {48000, 1, SampleFormat::F32}).play_error = "in use";
    EXPECT_EQ(call("start_mic_test", Json{{"deviceId", "Broken"}}).error(), "Failed to start capture: in use");
    // This stream was opened before play failed, so the failed start has to close it again.
    EXPECT_TRUE(fake->stream("Broken")->closed());

    EXPECT_EQ(call("start_mic_test").error(),
              "invalid args `deviceId` for command `start_mic_test`: command start_mic_test missing required key deviceId");
}

TEST_F(MicTestCommands, StopWithoutATestStillMovesTheCounter) {
    auto stopped = call("stop_mic_test");
    EXPECT_TRUE(stopped.ok && stopped.value.is_null());
    EXPECT_EQ(generation(), 1u);
}

TEST_F(MicTestCommands, AnOrphanedTestKeepsABoundedBuffer) {
    ASSERT_TRUE(call("start_mic_test", Json{{"deviceId", "Mic"}}).ok);
    auto mic = playing("Mic");
    // The level thread ends once the counter moves on; the test stays stored.
    ++state->mic_test_generation;
    const auto seen = app->events_named("mic-test-level").size();
    ASSERT_TRUE(level_threads_ended());
    // Offers 40 * 16000 = 640000 samples with no level thread left to drain them; the check below
    // allows at most 160000 to remain.
    for (int i = 0; i < 40; ++i) mic->deliver(std::vector<float>(16000, 0.1f));
    EXPECT_LE(app->events_named("mic-test-level").size(), seen + 1);
    auto test = state->mic_test.lock();
    ASSERT_TRUE((*test)->has_value());
    EXPECT_LE((**test)->buffer().size(), 16000u * 10);
}

TEST_F(MicTestCommands, APoisonedLockIsReported) {
    test::poison(state->mic_test);
    EXPECT_EQ(call("start_mic_test", Json{{"deviceId", "Mic"}}).error(), "poisoned lock: another task failed inside");
    // Start fails on the lock before moving the counter, whereas stop moves it first, so a running
    // level thread ends even when the lock cannot be taken.
    EXPECT_EQ(generation(), 0u);
    EXPECT_EQ(call("stop_mic_test").error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(generation(), 1u);
}

TEST_F(MicTestCommands, DeviceListThroughTheDispatcher) {
    fake->add_input("Mic", {48000, 1, SampleFormat::F32}, "second-mic");
    auto devices = call("get_audio_devices");
    ASSERT_TRUE(devices.ok);
    EXPECT_EQ(json_text(devices.value),
              R"j([{"id":"Mic","name":"Mic","is_default":false},{"id":"Mic (2)","name":"Mic","is_default":false}])j");

    fake->fail_listing("no server");
    // A failed listing reaches the caller as an empty list, not as a command error.
    EXPECT_EQ(json_text(call("get_audio_devices").value), "[]");
}
