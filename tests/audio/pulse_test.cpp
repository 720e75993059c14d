// The PulseAudio layer against a real server without hardware: a tone played
// into the microphone and another into the speakers land on the left and the
// right channel. Pacing is irregular here, so content is checked with tolerances.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "audio/loopback/device_loopback.hpp"
#include "audio/recorder.hpp"
#include "support/pulse_server.hpp"
#include "recording_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "tone.hpp"

using namespace quorvane;
using namespace quorvane::audio;

namespace {

class PulseAudio : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()) << server.log(); }

    test::RecordingFile record(bool system_audio, double seconds) {
        Recorder recorder;
        const auto path = dir / "rec.wav";
        EXPECT_TRUE(recorder.start("Test Microphone", path, system_audio).has_value());
        EXPECT_TRUE(test::wait_until([&] { return recorder.state()->duration_seconds >= seconds; },
                                     std::chrono::seconds(30)));
        auto stopped = recorder.stop();
        EXPECT_TRUE(stopped.has_value() && stopped->finished);
        return test::read_recording(path);
    }

    test::PulseServer server;
    test::TempDir dir;
};

}  // namespace

TEST_F(PulseAudio, ListsSourcesByDescriptionWithoutMonitors) {
    std::vector<std::string> names;
    for (const auto& device : list_input_devices()) names.push_back(device.name);
    EXPECT_THAT(names, ::testing::ElementsAre("Test Microphone"));
    EXPECT_EQ(find_input_device("Test Microphone").value().handle, "qv_mic");
    EXPECT_EQ(find_input_device("default").value().handle, "qv_mic");
    EXPECT_EQ(find_input_device("Monitor of Speakers").value().handle, "qv_mic") << "monitors are no microphones";

    // Each stream opens in its device's own format: the microphone's 48 kHz
    // (its feed is set up so) and the speakers' server default.
    auto capture = open_input_capture(find_input_device("default").value()).value();
    EXPECT_EQ(capture.sample_rate, 48000u);
    EXPECT_EQ(capture.channels, 2);
    auto loopback = open_device_loopback();
    ASSERT_TRUE(loopback.has_value()) << loopback.error().text();
    EXPECT_EQ((*loopback)->sample_rate(), 44100u);
    EXPECT_EQ((*loopback)->channels(), 2);
}

TEST_F(PulseAudio, RecordsTheMicrophoneLeftAndTheSpeakersRight) {
    auto file = record(true, 2.0);
    ASSERT_GE(file.left.size(), 32000u);
    const std::span left(file.left), right(file.right);
    // Skip the first half second, while the streams settle. (A null sink with
    // no low-latency client renders in 2 s blocks, so a recording's audio only
    // begins up to 2 s after its start here.)
    EXPECT_NEAR(test::dominant_frequency(left.subspan(8000, 16000)), 440.0, 10.0);
    EXPECT_NEAR(test::dominant_frequency(right.subspan(8000, 16000)), 1000.0, 10.0);
    EXPECT_GT(test::rms(left.subspan(8000, 16000)), 300.0);
    EXPECT_GT(test::rms(right.subspan(8000, 16000)), 300.0);
}

TEST_F(PulseAudio, WithoutSystemAudioTheRightChannelIsSilent) {
    auto file = record(false, 1.0);
    ASSERT_GE(file.left.size(), 16000u);
    EXPECT_NEAR(test::dominant_frequency(std::span(file.left).subspan(4000, 8000)), 440.0, 10.0);
    EXPECT_EQ(file.right, std::vector<std::int16_t>(file.right.size(), 0));
}

TEST(PulseAudioUnreachable, ListsNothingAndHasNoDefaultDevice) {
    test::TempDir dir;
    test::ScopedEnv unreachable("PULSE_SERVER", "unix:" + (dir / "none").string());
    EXPECT_TRUE(list_input_devices().empty());
    EXPECT_EQ(find_input_device("default").error().text(), "No default input device found");
    EXPECT_EQ(open_device_loopback().error().text(), "No output device found for loopback capture");
}
