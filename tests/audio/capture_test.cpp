// Capture streams, loopback sources and device choice over the fake layer,
// which can give exact sample formats, blocks and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/capture.hpp"
#include "audio/mono_mix.hpp"
#include "audio/devices.hpp"
#include "audio/loopback/device_loopback.hpp"
#include "logging/log.hpp"
#include "support/fake_audio_devices.hpp"

using namespace quorvane;
using namespace quorvane::audio;
using platform::SampleFormat;
using platform::StreamConfig;
using test::FakeAudioDevices;

namespace {

// Base for the suites below, which use it under the names Capture, Loopback and Devices. The fake
// layer stays installed for the length of one test, and the shared pointer lets the test add
// devices and drive their streams. fake must be declared before installed, which is initialised
// from it.
struct FakeLayer : ::testing::Test {
    std::shared_ptr<FakeAudioDevices> fake = std::make_shared<FakeAudioDevices>();
    test::ScopedAudioDevices installed{fake};
};

// Opens the named device, offers the same block once before and once after starting, and returns
// what was buffered. If the first block were accepted, the result would hold the samples twice.
// The block's element type has to match the format the device was added with.
std::vector<float> capture_block(FakeAudioDevices& fake, const std::string& name, auto block) {
    auto device = find_input_device(name).value();
    auto capture = open_input_capture(device).value();
    EXPECT_FALSE(fake.stream(name)->deliver(block)) << "a stopped stream delivers nothing";
    EXPECT_TRUE(start_capture(capture).has_value());
    EXPECT_TRUE(fake.stream(name)->deliver(block));
    return capture.buffer->take();
}

}  // namespace

using Capture = FakeLayer;

TEST_F(Capture, ConvertsEachAcceptedFormatToFloat) {
    fake->add_input("s16", {48000, 1, SampleFormat::I16});
    fake->add_input("u16", {48000, 1, SampleFormat::U16});
    fake->add_input("f32", {48000, 1, SampleFormat::F32});

    auto s16 = capture_block(*fake, "s16", std::vector<std::int16_t>{32767, 0, -32768});
    // Signed samples are divided by 32767, so 32767 gives exactly 1.0 and -32768 gives -32768 /
    // 32767, about -1.0000305. The slight overshoot is kept, not clamped.
    EXPECT_THAT(s16, ::testing::ElementsAre(1.0f, 0.0f, ::testing::FloatNear(-1.0000305f, 1e-7f)));
    auto u16 = capture_block(*fake, "u16", std::vector<std::uint16_t>{0, 32768, 65535});
    // Unsigned samples are centred on 32767.5, halfway between 0 and 65535. The value 32768 lies
    // 0.5 above that, and 0.5 / 32767.5 is about 0.0000153, so no input maps to exactly zero.
    EXPECT_THAT(u16, ::testing::ElementsAre(-1.0f, ::testing::FloatNear(0.0000153f, 1e-7f), 1.0f));
    // Float samples pass through unchanged, even outside the range -1 to 1.
    const std::vector<float> wild{0.25f, -3.5f, 7.0f, -1.0f};
    EXPECT_EQ(capture_block(*fake, "f32", wild), wild);
}

TEST_F(Capture, BuffersEverythingInArrivalOrderUntilTaken) {
    fake->add_input("mic", {16000, 2, SampleFormat::F32});
    auto capture = open_input_capture(find_input_device("mic").value()).value();
    EXPECT_EQ(capture.sample_rate, 16000u);
    EXPECT_EQ(capture.channels, 2);
    ASSERT_TRUE(start_capture(capture).has_value());
    std::vector<float> expected;
    // Filling each block with its own index makes a lost, repeated or swapped block show up in the
    // comparison. In all 50 * 480 = 24000 samples wait in the buffer, with nothing taken in
    // between.
    for (int block = 0; block < 50; ++block) {
        std::vector<float> samples(480, static_cast<float>(block));
        fake->stream("mic")->deliver(samples);
        expected.insert(expected.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(capture.buffer->take(), expected);
    // Taking hands over the samples and empties the buffer, so a second take finds nothing.
    EXPECT_TRUE(capture.buffer->take().empty());
    ASSERT_TRUE(stop_capture(capture).has_value());
    EXPECT_FALSE(fake->stream("mic")->deliver(std::vector<float>{1.0f}));
}

TEST_F(Capture, RefusalsCarryTheLayersMessage) {
    fake->add_input("i32", {48000, 1, SampleFormat::I32});
    fake->add_input("f64", {48000, 1, SampleFormat::F64});
    // add_input returns a reference to the stored device, which lets a single refusal be planted
    // in an otherwise usable one.
    fake->add_input("noconfig", {48000, 1, SampleFormat::F32}).input_config = std::unexpected(std::string("busy"));
    fake->add_input("nobuild", {48000, 1, SampleFormat::F32}).build_error = "device gone";
    fake->add_input("noplay", {48000, 1, SampleFormat::F32}).play_error = "cannot play";
    fake->add_input("nopause", {48000, 1, SampleFormat::F32}).pause_error = "cannot pause";

    auto error_of = [](const std::string& name) {
        return open_input_capture(find_input_device(name).value()).error().text();
    };
    EXPECT_EQ(error_of("i32"), "Unsupported sample format: I32");
    EXPECT_EQ(error_of("f64"), "Unsupported sample format: F64");
    EXPECT_EQ(error_of("noconfig"), "No supported input config: busy");
    EXPECT_EQ(error_of("nobuild"), "Failed to build input stream: device gone");
    // None of the four refused opens counts as a built stream, including the one whose build
    // itself was attempted.
    EXPECT_EQ(fake->streams_built(), 0u);

    // Play and pause refusals appear later: opening succeeds here, and the error comes from
    // start_capture or stop_capture.
    auto noplay = open_input_capture(find_input_device("noplay").value()).value();
    EXPECT_EQ(start_capture(noplay).error().text(), "Failed to start capture: cannot play");
    auto nopause = open_input_capture(find_input_device("nopause").value()).value();
    ASSERT_TRUE(start_capture(nopause).has_value());
    EXPECT_EQ(stop_capture(nopause).error().text(), "Failed to stop capture: cannot pause");
}

TEST_F(Capture, StreamErrorsAreLoggedOnly) {
    fake->add_input("mic", {48000, 1, SampleFormat::F32});
    std::vector<std::string> lines;
    // The observer is called for lines of every level, so the lambda keeps errors and puts the
    // target in front, which checks both parts at once.
    logging::ObserverHandle observer([&](logging::Level level, std::string_view target, std::string_view message) {
        if (level == logging::Level::Error) lines.push_back(std::format("{}: {}", target, message));
    });
    auto capture = open_input_capture(find_input_device("mic").value()).value();
    // The stream has been opened but not started, so the error handler is already in place at that
    // point.
    fake->stream("mic")->report_error("overrun");
    EXPECT_THAT(lines, ::testing::ElementsAre("quorvane_lib::audio::capture: Audio input stream error: overrun"));
}

TEST_F(Capture, ClosingTheCaptureClosesItsStream) {
    fake->add_input("mic", {48000, 1, SampleFormat::F32});
    {
        // The inner scope ends the capture's life without a call to stop_capture; its destruction
        // alone has to close the stream.
        auto capture = open_input_capture(find_input_device("mic").value()).value();
        EXPECT_FALSE(fake->stream("mic")->closed());
    }
    EXPECT_TRUE(fake->stream("mic")->closed());
}

TEST(Downmix, AveragesCompleteFramesOnly) {
    // Five samples, so neither two nor three channels divide them evenly. With two, the frames
    // average (0.2 + 0.4) / 2 = 0.3 and (1.0 + 0.0) / 2 = 0.5, and the last 0.5 is dropped as an
    // incomplete frame.
    const std::vector<float> in{0.2f, 0.4f, 1.0f, 0.0f, 0.5f};
    EXPECT_THAT(downmix_to_mono(in, 2),
                ::testing::ElementsAre(::testing::FloatEq(0.3f), ::testing::FloatEq(0.5f)));
    // With three channels there is one full frame, (0.2 + 0.4 + 1.0) / 3 = 0.5333, and two samples
    // are left over.
    EXPECT_THAT(downmix_to_mono(in, 3), ::testing::ElementsAre(::testing::FloatNear(0.5333333f, 1e-6f)));
    EXPECT_TRUE(downmix_to_mono(std::vector<float>{1.0f}, 2).empty());

    // Mixed block by block, a frame split between two blocks gives the same samples.
    MonoMixer mixer(2);
    // The first push ends in the middle of the second frame: 1.0 has to be kept until the next
    // push brings its partner 0.0. Averaging each block separately would lose 1.0 and pair 0.0
    // with 0.5.
    mixer.push(std::span(in).first(3));
    mixer.push(std::span(in).subspan(3));
    EXPECT_EQ(mixer.take(), downmix_to_mono(in, 2));
}

using Loopback = FakeLayer;

TEST_F(Loopback, RecordsTheDefaultOutputDevice) {
    fake->add_output("Speakers", {44100, 2, SampleFormat::I16});
    fake->set_default_output("Speakers");
    auto loopback = open_device_loopback().value();
    EXPECT_EQ(loopback->sample_rate(), 44100u);
    EXPECT_EQ(loopback->channels(), 2);
    ASSERT_TRUE(loopback->start().has_value());
    // One stereo frame, converted with the same 32767 scale as microphone input. Both channels
    // come back interleaved; nothing is mixed down at this stage.
    fake->stream("Speakers")->deliver(std::vector<std::int16_t>{32767, -32767});
    EXPECT_THAT(loopback->take_samples(), ::testing::ElementsAre(1.0f, -1.0f));
    EXPECT_TRUE(loopback->take_samples().empty());
    ASSERT_TRUE(loopback->stop().has_value());
}

TEST_F(Loopback, RefusalsHaveTheirOwnTexts) {
    // No output device has been added yet, so there is no default to record.
    EXPECT_EQ(open_device_loopback().error().text(), "No output device found for loopback capture");

    // The same device is changed in place through this reference. Each refusal has to be cleared
    // before the next can be reached, since opening checks the config, then the format, then
    // builds the stream.
    auto& out = fake->add_output("Out", {48000, 2, SampleFormat::F32});
    fake->set_default_output("Out");
    out.output_config = std::unexpected(std::string("unplugged"));
    EXPECT_EQ(open_device_loopback().error().text(), "No supported config: unplugged");
    out.output_config = StreamConfig{48000, 2, SampleFormat::U8};
    EXPECT_EQ(open_device_loopback().error().text(), "Unsupported loopback sample format: U8");
    out.output_config = StreamConfig{48000, 2, SampleFormat::F32};
    out.build_error = "no monitor";
    EXPECT_EQ(open_device_loopback().error().text(), "Failed to build loopback stream: no monitor");
    // Without this reset the build would keep failing and the start and stop refusals would never
    // be seen.
    out.build_error.reset();
    out.play_error = "suspended";
    out.pause_error = "gone";
    auto loopback = open_device_loopback().value();
    EXPECT_EQ(loopback->start().error().text(), "Failed to start loopback: suspended");
    // Stopping after a failed start still reaches the layer and reports its pause error.
    EXPECT_EQ(loopback->stop().error().text(), "Failed to stop loopback: gone");
}

// Needs no device layer: it takes its rate from the constructor, reports one channel, and accepts
// start and stop while yielding no samples.
TEST(SilentLoopbackSource, NeverDelivers) {
    SilentLoopback silent(48000);
    EXPECT_EQ(silent.sample_rate(), 48000u);
    EXPECT_EQ(silent.channels(), 1);
    EXPECT_TRUE(silent.start().has_value());
    EXPECT_TRUE(silent.take_samples().empty());
    EXPECT_TRUE(silent.stop().has_value());
}

using Devices = FakeLayer;

TEST_F(Devices, SameNamesAreNumberedAndFoundAgain) {
    const StreamConfig config{48000, 1, SampleFormat::F32};
    // The last argument is the handle, the one thing that tells devices with equal names apart
    // here.
    fake->add_input("USB Mic", config, "usb1");
    fake->add_input("Headset", config, "headset");
    fake->add_input("USB Mic", config, "usb2");
    fake->add_input("USB Mic", config, "usb3");
    fake->add_input("Line In (2)", config, "line");
    fake->add_input("Default", config, "capital-default");
    // A device without a name is left out of the list.
    fake->add_input("x", config, "nameless").name.reset();
    fake->add_input("Built-in", config, "builtin");
    fake->set_default_input("builtin");

    // The second and third device of a name get " (2)" and " (3)" in their id, in listing order
    // and regardless of other devices between them. The name itself stays unnumbered, and
    // is_default is false even for the default device.
    auto listed = list_input_devices();
    std::vector<std::string> ids;
    for (const auto& d : listed) ids.push_back(json_text(d.to_json()));
    EXPECT_THAT(ids, ::testing::ElementsAre(R"j({"id":"USB Mic","name":"USB Mic","is_default":false})j",
                                            R"j({"id":"Headset","name":"Headset","is_default":false})j",
                                            R"j({"id":"USB Mic (2)","name":"USB Mic","is_default":false})j",
                                            R"j({"id":"USB Mic (3)","name":"USB Mic","is_default":false})j",
                                            R"j({"id":"Line In (2)","name":"Line In (2)","is_default":false})j",
                                            R"j({"id":"Default","name":"Default","is_default":false})j",
                                            R"j({"id":"Built-in","name":"Built-in","is_default":false})j"));

    std::vector<std::string> warnings;
    logging::ObserverHandle observer([&](logging::Level level, std::string_view target, std::string_view message) {
        // Filtering on the target keeps warnings from other parts of the program out of the exact
        // comparison below.
        if (level == logging::Level::Warn && target == "quorvane_lib::audio::devices") warnings.emplace_back(message);
    });
    // Handles: usb1 is the first device named "USB Mic", usb2 the third device (the
    // second of that name), usb3 the fourth.
    const std::pair<std::string, std::string> cases[] = {
        {"USB Mic", "usb1"},      {"USB Mic (2)", "usb2"},    {"USB Mic (3)", "usb3"},
        {"USB Mic (+2)", "usb2"}, {"USB Mic (4)", "builtin"}, {"USB Mic (0)", "builtin"},
        {"Webcam", "builtin"},    {"USB Mic (x)", "builtin"}, {"Line In (2)", "builtin"},
        {"Default", "capital-default"}, {"default", "builtin"}, {"", "builtin"},
        {"Headset", "headset"},
    };
    // A number in brackets counts devices of that name, so "USB Mic (4)" with three present falls
    // back to the default. "default" and the empty id also give the default device but log no
    // warning, while "Default" with a capital is matched as an ordinary name.
    for (const auto& [id, handle] : cases) EXPECT_EQ(find_input_device(id).value().handle, handle) << id;
    EXPECT_THAT(warnings, ::testing::ElementsAre("Input device 'USB Mic (4)' not found, using default",
                                                 "Input device 'USB Mic (0)' not found, using default",
                                                 "Input device 'Webcam' not found, using default",
                                                 "Input device 'USB Mic (x)' not found, using default",
                                                 "Input device 'Line In (2)' not found, using default"));
}

TEST_F(Devices, NoDevicesAtAll) {
    EXPECT_TRUE(list_input_devices().empty());
    for (const char* id : {"default", "", "USB Mic"})
        EXPECT_EQ(find_input_device(id).error().text(), "No default input device found") << id;

    fake->add_input("Mic", {48000, 1, SampleFormat::F32});
    fake->set_default_input("Mic");
    // Listing and asking for the default are separate requests to the layer, so a failed listing
    // leaves the fallback working.
    fake->fail_listing("server gone");
    EXPECT_TRUE(list_input_devices().empty());
    EXPECT_EQ(find_input_device("Mic").value().handle, "Mic") << "falls back to the default device";
}
