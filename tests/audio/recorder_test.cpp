// The recorder over the fake device layer: exact blocks in, exact frames out,
// and the failures real devices cannot be made to produce on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <numbers>
#include <random>

#include "audio/level.hpp"
#include "audio/recorder.hpp"
#include "logging/log.hpp"
#include "recording_file.hpp"
#include "support/fake_audio_devices.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "tone.hpp"

using namespace quorvane;
using namespace quorvane::audio;
using platform::SampleFormat;
using test::wait_until;

namespace {

// Plays the part of a sound system around a Recorder: a test installs fake devices, starts a
// recording, hands sample blocks to the fake streams and compares the resulting WAV file with what
// was delivered. The recorder works on its own thread, so the tests meet it by polling: stream()
// waits until a device plays, settle() lets the thread go round, and duration() tells how much has
// been written. Files are read after the recording has ended, because the sizes in their headers
// are checked too. Later tests break a device, the file or the stop itself and check what remains.
class RecorderTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so a test that left early on a failed assertion is
    // stopped while its fake devices are still installed.
    void TearDown() override {
        // Never leave a recorder thread running past the test.
        if (recorder.is_active()) (void)recorder.stop();
    }

    // Returns the newest stream built for the device. The check is an EXPECT because the ASSERT
    // macros cannot be used in a function that returns a value, so after a timeout the caller may
    // get a null pointer or a stream that is not playing.
    std::shared_ptr<test::FakeStream> stream(const std::string& name) {
        EXPECT_TRUE(wait_until([&] { return fake->stream(name) && fake->stream(name)->playing(); }));
        return fake->stream(name);
    }
    // Waits until the recorder thread has run a full pass after this call.
    void settle() {
        // The counter may be read in the middle of a pass that has already looked for new samples,
        // so one more count would prove little. Two more mean that a pass began and ended after
        // this line.
        const auto seen = recorder.passes();
        // A failed ASSERT leaves settle() alone; the calling test records the failure and goes on.
        ASSERT_TRUE(wait_until([&] { return recorder.passes() >= seen + 2; }));
    }
    // Needs a recording to have been started, since state() is empty before the first start. The
    // last value stays readable after a stop.
    double duration() { return recorder.state()->duration_seconds; }

    std::shared_ptr<test::FakeAudioDevices> fake = test::FakeAudioDevices::with_mic_and_speakers();
    // Declared before the recorder, so the fake layer is in place when the recorder is built and
    // still there when it is destroyed, as members go in reverse order.
    test::ScopedAudioDevices installed{fake};
    test::TempDir dir;
    std::filesystem::path path = dir / "rec.wav";
    test::LogCapture log;
    Recorder recorder;
};

// Whether exactly this line ("target: message") was logged at this level.
bool logged(const test::LogCapture& log, logging::Level level, std::string_view line) {
    for (const auto& l : log.lines())
        if (l.level == level && l.target + ": " + l.message == line) return true;
    return false;
}

// For a device with one channel, n is the number of frames as well; 1600 of them make 0.1 s at
// 16000 Hz.
std::vector<float> constant(float value, std::size_t n) { return std::vector<float>(n, value); }
// Copies the span into a vector because std::span has no operator== for EXPECT_EQ to use.
std::vector<std::int16_t> frames_of(std::span<const std::int16_t> s) { return {s.begin(), s.end()}; }

}  // namespace

TEST_F(RecorderTest, WritesMicrophoneLeftAndSystemRightFrameForFrame) {
    ASSERT_TRUE(recorder.start("Mic", path, true, 42).has_value());
    EXPECT_EQ(recorder.state()->status, RecorderStatus::Recording);
    EXPECT_EQ(recorder.state()->session_id, 42);
    auto mic = stream("Mic");
    auto system = stream("Speakers");

    // The two sides differ in level and sign, so swapped channels or a sum written to both would
    // show.
    mic->deliver(constant(0.25f, 1600));
    // The level waited for next is in decibels on a scale of 60: 20 * log10(0.25) = -12.04, and 1
    // - 12.04 / 60 = 0.79931. Reaching it means that both blocks have been mixed, so the duration
    // can be compared at once.
    system->deliver(constant(-0.5f, 1600));
    // The pass that writes them reports the level of their clamped sum, -0.25.
    ASSERT_TRUE(wait_until([&] { return std::abs(recorder.state()->audio_level - 0.79931f) < 1e-4f; }));
    EXPECT_DOUBLE_EQ(duration(), 0.1);

    auto stopped = recorder.stop().value();
    EXPECT_TRUE(stopped.finished);
    EXPECT_EQ(stopped.output_path, path);
    EXPECT_EQ(stopped.session_id, 42);
    EXPECT_EQ(recorder.state()->status, RecorderStatus::Idle);
    EXPECT_TRUE(mic->closed());
    EXPECT_TRUE(system->closed());

    auto file = test::read_recording(path);
    // Offset 40 of the 44-byte WAV header holds the size of the sample data: 1600 frames of two
    // 16-bit samples are 6400 bytes.
    EXPECT_EQ(file.u32_at(40), 1600u * 4);
    // Samples are scaled by 32767 and cut toward zero: 0.25 gives 8191.75 and becomes 8191, -0.5
    // gives -16383.5 and becomes -16383. Rounding to nearest would put 8192 on the left.
    EXPECT_EQ(file.left, std::vector<std::int16_t>(1600, 8191));
    EXPECT_EQ(file.right, std::vector<std::int16_t>(1600, -16383));
    EXPECT_TRUE(logged(log, logging::Level::Info, "quorvane_lib::audio::loopback: System audio loopback initialized via PulseAudio (16000Hz, 1ch)"));
}

TEST_F(RecorderTest, ResamplesBothSourcesWithoutLosingAFrame) {
    // Neither device runs at the file's 16000 Hz, so both sources are converted: 3 to 1 for the
    // microphone and 2.75625 to 1 for the loopback, from different sample formats.
    fake->add_input("USB", {48000, 2, SampleFormat::I16});
    fake->add_output("Out", {44100, 2, SampleFormat::F32});
    fake->set_default_output("Out");
    ASSERT_TRUE(recorder.start("USB", path, true).has_value());
    auto mic = stream("USB");
    auto system = stream("Out");

    // Two seconds of each, in blocks of uneven size as devices deliver them.
    std::mt19937 random(3);
    // Delivers the frames from "from" up to but not including "to". The phase comes from the
    // absolute frame number, so the sine runs on across block edges and a jump in the file cannot
    // stem from the test signal.
    auto feed = [](test::FakeStream& s, std::uint32_t rate, double frequency, std::size_t from, std::size_t to,
                   bool as_i16) {
        std::vector<float> f;
        std::vector<std::int16_t> i;
        for (std::size_t frame = from; frame < to; ++frame) {
            const float x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * frame / rate));
            // Both channels get the same value, so folding them into one leaves the amplitude at
            // 0.5.
            f.insert(f.end(), {x, x});
            i.insert(i.end(), {static_cast<std::int16_t>(x * 32767), static_cast<std::int16_t>(x * 32767)});
        }
        // Both vectors are filled, but the one sent has to match the format the device was added
        // with.
        as_i16 ? s.deliver(i) : s.deliver(f);
    };
    for (std::size_t ms = 0; ms < 2000;) {
        // Blocks last 3 to 45 ms, the final one cut off at 2000. The generator has a fixed seed,
        // so a failing run can be repeated with the same blocks.
        const std::size_t next = std::min<std::size_t>(2000, ms + std::uniform_int_distribution<std::size_t>(3, 45)(random));
        feed(*mic, 48000, 440.0, ms * 48, next * 48, true);
        // A millisecond holds 44.1 frames, so the bounds are rounded down from the running total:
        // a block that ends at 7 ms ends at frame 308, and the next one starts there. Rounding the
        // length of each block instead would lose frames.
        feed(*system, 44100, 1000.0, ms * 441 / 10, next * 441 / 10, false);
        ms = next;
        // About one block in twelve waits for the recorder, which scatters the pass edges over the
        // signal.
        if (random() % 12 == 0) settle();
    }
    settle();
    auto stopped = recorder.stop().value();
    ASSERT_TRUE(stopped.finished);

    auto file = test::read_recording(path);
    // 96000 input frames / 3 = 32000, with one frame allowed for rounding at the ends.
    EXPECT_NEAR(static_cast<double>(file.left.size()), 32000.0, 1.0);
    EXPECT_DOUBLE_EQ(duration(), static_cast<double>(file.left.size()) / 16000.0);
    // Continuous conversion: the left channel is the sine, sample for sample
    // (output k stands for input position 3k + 2), with no gap at any pass edge.
    double worst = 0.0;
    // The first and last 200 frames are left out, because the sine begins and breaks off there and
    // the converter has input on one side only.
    for (std::size_t k = 200; k + 200 < file.left.size(); ++k) {
        const double expected = 0.5 * 32767 * std::sin(2.0 * std::numbers::pi * 440.0 * (3.0 * k + 2.0) / 48000.0);
        worst = std::max(worst, std::abs(file.left[k] - expected));
    }
    // The bound is tight enough to catch a single lost input frame, which would shift the sine by
    // up to 2 * pi * 440 / 48000 * 16383.5, or about 943.
    EXPECT_LT(worst, 50.0);
    // The samples checked are the middle second, clear of both ends.
    const std::span right(file.right);
    EXPECT_EQ(test::dominant_frequency(right.subspan(8000, 16000)), 1000.0);
    EXPECT_NEAR(test::rms(right.subspan(8000, 16000)), 0.5 * 32767 / std::sqrt(2.0), 100.0);
}

TEST_F(RecorderTest, SystemAudioOffOrUnavailableLeavesTheRightChannelSilent) {
    // The first run has speakers but does not ask for them; the second asks for them but has no
    // default output. Both must give the same file.
    for (bool system_wanted : {false, true}) {
        if (system_wanted) fake->set_default_output(std::nullopt);
        auto file_path = dir / std::format("rec{}.wav", system_wanted);
        ASSERT_TRUE(recorder.start("Mic", file_path, system_wanted).has_value());
        stream("Mic")->deliver(constant(0.1f, 4000));
        ASSERT_TRUE(wait_until([&] { return duration() == 0.25; }));
        // 0.1 is -20 dB, and 1 - 20 / 60 = 2/3.
        EXPECT_NEAR(recorder.state()->audio_level, 2.0f / 3.0f, 1e-4f);
        ASSERT_TRUE(recorder.stop().has_value());
        auto file = test::read_recording(file_path);
        EXPECT_EQ(file.left, std::vector<std::int16_t>(4000, 3276));
        EXPECT_EQ(file.right, std::vector<std::int16_t>(4000, 0));
    }
    EXPECT_EQ(fake->streams_built(), 2u) << "no loopback stream was opened";
    EXPECT_TRUE(logged(log, logging::Level::Warn,
        "quorvane_lib::audio::loopback: System audio loopback unavailable (No output device found for loopback "
        "capture), recording mic only. macOS requires 14.6+, Linux requires PulseAudio/PipeWire."));
}

TEST_F(RecorderTest, APauseDropsWhatArrivesMeanwhile) {
    ASSERT_TRUE(recorder.start("Mic", path, false).has_value());
    auto mic = stream("Mic");
    mic->deliver(constant(0.25f, 1600));
    // Comparing with == works because 1600 / 16000.0 and the literal 0.1 round to the same double.
    ASSERT_TRUE(wait_until([&] { return duration() == 0.1; }));

    ASSERT_TRUE(recorder.pause().has_value());
    EXPECT_EQ(recorder.state()->status, RecorderStatus::Paused);
    // A whole second at a level of its own, so paused audio that slipped in would change both the
    // length and the values.
    mic->deliver(constant(0.75f, 16000));
    // Without this wait the next check could pass merely because the thread had not come round to
    // the new block yet.
    settle();
    EXPECT_EQ(duration(), 0.1);

    ASSERT_TRUE(recorder.resume().has_value());
    mic->deliver(constant(-0.25f, 800));
    // 2400 frames / 16000 = 0.15, so the pause adds neither samples nor silence.
    ASSERT_TRUE(wait_until([&] { return duration() == 0.15; }));
    ASSERT_TRUE(recorder.stop().has_value());

    auto file = test::read_recording(path);
    std::vector<std::int16_t> expected(1600, 8191);
    expected.insert(expected.end(), 800, -8191);
    EXPECT_EQ(file.left, expected);
}

TEST_F(RecorderTest, StopWhilePausedFinishesTheFile) {
    ASSERT_TRUE(recorder.start("Mic", path, true).has_value());
    stream("Mic")->deliver(constant(0.5f, 320));
    stream("Speakers")->deliver(constant(0.5f, 320));
    ASSERT_TRUE(wait_until([&] { return duration() == 0.02; }));
    ASSERT_TRUE(recorder.pause().has_value());
    // Arrives during the pause with a stop right behind it; the file must still end at 320 frames
    // and not at 640.
    stream("Mic")->deliver(constant(0.5f, 320));

    auto stopped = recorder.stop().value();
    EXPECT_TRUE(stopped.finished);
    EXPECT_EQ(recorder.state()->status, RecorderStatus::Idle);
    EXPECT_EQ(test::read_recording(path).left.size(), 320u);
    // The first stop has handed the recording out, so a second one finds nothing.
    EXPECT_EQ(recorder.stop().error().text(), "Not recording");
}

TEST_F(RecorderTest, RefusalsLeaveEverythingAsItWas) {
    EXPECT_EQ(recorder.stop().error().text(), "Not recording");
    EXPECT_EQ(recorder.pause().error().text(), "Not recording");
    EXPECT_EQ(recorder.resume().error().text(), "Not paused");
    EXPECT_FALSE(recorder.state().has_value());

    ASSERT_TRUE(recorder.start("Mic", path, true).has_value());
    const auto built = fake->streams_built();
    EXPECT_EQ(recorder.start("Mic", dir / "other.wav", true).error().text(), "Already recording");
    EXPECT_EQ(recorder.claim().error().text(), "Already recording");
    EXPECT_EQ(fake->streams_built(), built) << "a refused start opens no device";
    EXPECT_EQ(recorder.resume().error().text(), "Not paused");
    ASSERT_TRUE(recorder.pause().has_value());
    // A paused recorder counts as not recording for pause() but as busy for start(), as the next
    // line shows.
    EXPECT_EQ(recorder.pause().error().text(), "Not recording");
    EXPECT_EQ(recorder.start("Mic", dir / "other.wav", true).error().text(), "Already recording");
    ASSERT_TRUE(recorder.stop().has_value());
    // Two refused starts named this path, and neither may have created it.
    EXPECT_FALSE(std::filesystem::exists(dir / "other.wav"));
}

TEST_F(RecorderTest, ClaimReservesTheRecorderUntilStartOrRelease) {
    ASSERT_TRUE(recorder.claim().has_value());
    EXPECT_EQ(recorder.claim().error().text(), "Already recording");
    recorder.release_claim();
    ASSERT_TRUE(recorder.claim().has_value());
    // The start goes through although a claim is held, so whoever claimed the recorder can follow
    // with a start.
    ASSERT_TRUE(recorder.start("Mic", path, false).has_value());
    ASSERT_TRUE(recorder.stop().has_value());
    EXPECT_TRUE(recorder.claim().has_value()) << "a start consumes the claim";
}

// No refusal may leave a state or a file behind; this is checked once at the end, over the four
// attempts together.
TEST_F(RecorderTest, DeviceFailuresAtStart) {
    fake->add_input("Pro", {96000, 2, SampleFormat::I32});
    EXPECT_EQ(recorder.start("Pro", path, true).error().text(), "Unsupported sample format: I32");
    // Streams that refuse to run are refused to the caller, not found out after the reply.
    fake->device("Mic").play_error = "device busy";
    EXPECT_EQ(recorder.start("Mic", path, true).error().text(), "Failed to start capture: device busy");
    fake->device("Mic").play_error.reset();
    // The microphone works again by now, so the start gets as far as the loopback. Speakers that
    // refuse to play fail the start, whereas a missing output device leads to a recording of the
    // microphone alone.
    fake->device("Speakers").play_error = "sink suspended";
    EXPECT_EQ(recorder.start("Mic", path, true).error().text(), "Failed to start loopback: sink suspended");
    fake->set_default_input(std::nullopt);
    // An unknown name falls back to the default input, so the error is about the default and not
    // about the name.
    EXPECT_EQ(recorder.start("Nowhere", path, true).error().text(), "No default input device found");
    EXPECT_FALSE(recorder.state().has_value());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RecorderTest, AFailureInsideTheThreadEndsTheRecordingForItsOwnerToComplete) {
    // The start succeeds although the folder is absent: the file is created on the recorder's
    // thread, so this error shows up after the reply.
    ASSERT_TRUE(recorder.start("Mic", dir / "missing" / "rec.wav", true, 5).has_value());
    ASSERT_TRUE(wait_until([&] { return !recorder.is_active(); }));
    // Once the recording reads as ended, its devices are free again.
    for (const char* device : {"Mic", "Speakers"}) EXPECT_TRUE(fake->stream(device)->closed()) << device;
    EXPECT_TRUE(logged(log, logging::Level::Error,
                       "quorvane_lib::audio::recorder: Recording error: Failed to create WAV file: No such file or directory"));
    // The ended recording is handed out once, to a stop or to its owner.
    auto ended = recorder.stop().value();
    EXPECT_EQ(ended.session_id, 5);
    // True because the thread has ended, even though no file was made.
    EXPECT_TRUE(ended.finished);
    EXPECT_FALSE(recorder.take_ended().has_value());
    EXPECT_EQ(recorder.stop().error().text(), "Not recording");
}

// A stream that fails (the sound server restarted) is opened again; its
// channel holds silence for the time it was away, so the duration keeps to the clock.
TEST_F(RecorderTest, AFailedMicrophoneStreamIsOpenedAgainWithTheGapSilent) {
    ASSERT_TRUE(recorder.start("Mic", path, false).has_value());
    auto first = stream("Mic");
    first->deliver(constant(0.25f, 1600));
    ASSERT_TRUE(wait_until([&] { return duration() == 0.1; }));

    // Taken before the error is reported, so the measured gap covers the whole time away.
    const auto away = std::chrono::steady_clock::now();
    first->report_error("Connection terminated");
    ASSERT_TRUE(wait_until([&] { return fake->stream("Mic") != first && fake->stream("Mic")->playing(); }));
    const double gap = std::chrono::duration<double>(std::chrono::steady_clock::now() - away).count();
    fake->stream("Mic")->deliver(constant(-0.25f, 1600));
    settle();
    ASSERT_TRUE(recorder.stop().has_value());

    auto file = test::read_recording(path);
    // Proves that some silence lies between the two blocks, and keeps the unsigned subtraction
    // below from wrapping around.
    ASSERT_GT(file.left.size(), 3200u);
    const std::span left(file.left);
    EXPECT_EQ(frames_of(left.first(1600)), std::vector<std::int16_t>(1600, 8191));
    EXPECT_EQ(frames_of(left.last(1600)), std::vector<std::int16_t>(1600, -8191));
    const auto silence = left.subspan(1600, left.size() - 3200);
    EXPECT_TRUE(std::ranges::all_of(silence, [](std::int16_t v) { return v == 0; }));
    EXPECT_NEAR(static_cast<double>(silence.size()) / 16000.0, gap, 0.15);
    EXPECT_TRUE(logged(log, logging::Level::Warn,
                       "quorvane_lib::audio::recorder: The microphone stream failed; opening it again"));
}

TEST_F(RecorderTest, StreamsThatCannotBeOpenedAgain) {
    // The microphone: the recording ends with its file finished.
    ASSERT_TRUE(recorder.start("Mic", path, true, 7).has_value());
    stream("Mic")->deliver(constant(0.25f, 1600));
    stream("Speakers")->deliver(constant(0.25f, 1600));
    ASSERT_TRUE(wait_until([&] { return duration() == 0.1; }));
    // Set before the stream fails; the other way round, the recorder could open the microphone
    // again first.
    fake->device("Mic").build_error = "Connection refused";
    stream("Mic")->report_error("Connection terminated");
    // The recorder keeps trying for about five seconds before it gives up, so the wait has to be
    // longer than that.
    ASSERT_TRUE(wait_until([&] { return !recorder.is_active(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(logged(log, logging::Level::Error,
                       "quorvane_lib::audio::recorder: Recording error: The microphone stream failed and could not "
                       "be opened again: Failed to build input stream: Connection refused"));
    EXPECT_EQ(recorder.take_ended()->session_id, 7);
    auto file = test::read_recording(path);
    // The header is complete although an error ended the recording: its size field matches the
    // bytes after the first 44.
    EXPECT_EQ(file.u32_at(40), file.bytes.size() - 44);
    EXPECT_NEAR(static_cast<double>(file.left.size()) / 16000.0, 5.1, 0.5) << "the time it was tried again is kept";
    EXPECT_DOUBLE_EQ(duration(), static_cast<double>(file.left.size()) / 16000.0);

    // System audio: the recording goes on with that channel silent, and the
    // stream is still tried now and then; once it opens, its channel is back,
    // lined up with the microphone.
    fake->device("Mic").build_error.reset();
    ASSERT_TRUE(recorder.start("Mic", path, true).has_value());
    fake->device("Speakers").build_error = "Connection refused";
    // Kept so that the stream opened later can be told from this one by its pointer.
    const auto failed_speakers = stream("Speakers");
    failed_speakers->report_error("Connection terminated");
    ASSERT_TRUE(wait_until([&] {
        return logged(log, logging::Level::Warn,
                      "quorvane_lib::audio::loopback: System audio could not be opened again (Failed to build "
                      "loopback stream: Connection refused), recording mic only");
    }, std::chrono::seconds(15)));
    EXPECT_TRUE(recorder.is_active());
    // With system audio given up, the microphone is written without waiting for the other channel,
    // which gets zeros.
    stream("Mic")->deliver(constant(0.25f, 1600));
    settle();
    fake->device("Speakers").build_error.reset();
    ASSERT_TRUE(wait_until([&] {
        return fake->stream("Speakers") != failed_speakers && fake->stream("Speakers")->playing();
    }));
    // Gives the recorder time to take the new stream into its mix, so that the next two blocks
    // land side by side.
    settle();
    stream("Mic")->deliver(constant(0.125f, 1600));
    stream("Speakers")->deliver(constant(-0.5f, 1600));
    settle();
    ASSERT_TRUE(recorder.stop().has_value());
    EXPECT_TRUE(std::ranges::any_of(log.lines(), [](const auto& l) {
        return l.message.starts_with("The system audio stream is open again after ");
    }));
    file = test::read_recording(path);
    ASSERT_GT(file.left.size(), 3200u);
    // The last 3200 frames are the two microphone blocks delivered since the speakers failed. What
    // lies before them depends on timing and is not compared.
    const auto left = std::span(file.left).last(3200);
    const auto right = std::span(file.right).last(3200);
    EXPECT_EQ(frames_of(left.first(1600)), std::vector<std::int16_t>(1600, 8191));
    EXPECT_EQ(frames_of(right.first(1600)), std::vector<std::int16_t>(1600, 0));
    EXPECT_EQ(frames_of(left.last(1600)), std::vector<std::int16_t>(1600, audio::to_pcm16(0.125f)));
    EXPECT_EQ(frames_of(right.last(1600)), std::vector<std::int16_t>(1600, audio::to_pcm16(-0.5f)));
}

// Limits the size of every file this process writes, and lets a write past it
// fail with EFBIG instead of ending the process, for the life of the value.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        // Ignored before the limit is set, because the signal's default action ends the process
        // and another thread could write in between.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        // The hard limit stays as it was: a process without privileges cannot raise it again, and
        // the destructor has to restore the old values.
        const rlimit limit{bytes, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted first and the handler put back second, so the limit is not in force
    // while the default action could end the process.
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = SIG_DFL;
};

// A file that cannot take a pass (the disk refuses to grow it, or the format's
// size limit is reached) ends the recording as a stop would: the file keeps
// every whole frame that reached it, and the duration counts exactly those.
TEST_F(RecorderTest, AFileThatStopsGrowingEndsTheRecordingWithEveryFrameThatReachedIt) {
    constexpr std::size_t kPass = 1600;
    struct Case {
        const char* name;
        std::uint64_t wav_limit;             // sample data the recorder may write
        std::optional<rlim_t> system_limit;  // file size the system allows
        // First case: 12800 + 3200 = 16000 bytes may be written and three passes need 19200, so
        // 3200 frames stay. Second case: after two passes there is room for 3202 bytes, which is
        // 800 whole frames and half of another, so 4000 stay.
        std::size_t frames_kept;
        std::string error;
    };
    const Case cases[] = {
        // The third pass would pass the limit and is refused whole.
        {"format limit", 2 * kPass * 4 + kPass * 2, std::nullopt, 2 * kPass,
         "WAV write error: the recording has reached the largest size a WAV file can describe (4 GiB)"},
        // The third pass reaches the disk only in part, its last frame cut in two.
        {"file system", kMaxWavDataBytes, 44 + 2 * kPass * 4 + 3202, 2 * kPass + 800,
         "WAV write error: File too large"},
    };
    // Each pass has its own level, so a frame in the file tells which pass it came from.
    const float levels[] = {0.25f, 0.5f, 0.125f};
    const std::int16_t written[] = {8191, 16383, 4095};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file_path = dir / (std::string(c.name) + ".wav");
        recorder.set_file_limit(c.wav_limit);
        std::optional<ScopedFileSizeLimit> system_limit;
        // Built in place, as the type can be neither copied nor moved.
        if (c.system_limit) system_limit.emplace(*c.system_limit);

        ASSERT_TRUE(recorder.start("Mic", file_path, false, 11).has_value());
        auto mic = stream("Mic");
        for (std::size_t pass = 0; pass < 3; ++pass) {
            mic->deliver(constant(levels[pass], kPass));
            // Waiting after the first two blocks makes each of them a pass of its own. The third
            // ends the recording, which is waited for after the loop.
            if (pass < 2) {
                ASSERT_TRUE(wait_until([&] { return duration() == static_cast<double>((pass + 1) * kPass) / 16000.0; }));
            }
        }
        ASSERT_TRUE(wait_until([&] { return !recorder.is_active(); }));
        // Lifted after the recorder has ended, so the file was also finished under the limit.
        system_limit.reset();

        EXPECT_TRUE(logged(log, logging::Level::Error, "quorvane_lib::audio::recorder: Recording error: " + c.error));
        EXPECT_TRUE(mic->closed());
        EXPECT_EQ(recorder.take_ended()->session_id, 11);
        EXPECT_EQ(duration(), static_cast<double>(c.frames_kept) / 16000.0);
        auto file = test::read_recording(file_path);
        // In the second case 16046 bytes were allowed but 16044 remain, because the half frame at
        // the end is cut off.
        EXPECT_EQ(file.bytes.size(), 44 + c.frames_kept * 4);
        // The size at offset 4 leaves out the 8 bytes up to and including itself, hence 36 and not
        // 44.
        EXPECT_EQ(file.u32_at(4), 36 + c.frames_kept * 4);
        EXPECT_EQ(file.u32_at(40), c.frames_kept * 4);
        std::vector<std::int16_t> expected;
        // i / kPass is the pass a frame belongs to: 1599 gives 0, 1600 gives 1 and 3200 gives 2.
        for (std::size_t i = 0; i < c.frames_kept; ++i) expected.push_back(written[i / kPass]);
        EXPECT_EQ(file.left, expected);
        EXPECT_EQ(file.right, std::vector<std::int16_t>(c.frames_kept, 0));
    }
}

TEST_F(RecorderTest, AStopThatTimesOutLeavesTheThreadToFinishTheFile) {
    recorder.set_stop_wait(std::chrono::milliseconds(200));
    ASSERT_TRUE(recorder.start("Mic", path, false, 9).has_value());
    auto mic = stream("Mic");
    mic->deliver(constant(0.25f, 1600));
    ASSERT_TRUE(wait_until([&] { return duration() == 0.1; }));
    // Makes the stream's pause block. The recorder's thread reaches it on its way out, so the stop
    // cannot complete within 200 ms.
    mic->hold_pause();

    auto stopped = recorder.stop().value();
    // A timeout is not an error: the result still names the path and the session, and this flag
    // says that the thread is not done.
    EXPECT_FALSE(stopped.finished);
    EXPECT_EQ(stopped.output_path, path);
    EXPECT_EQ(stopped.session_id, 9);
    EXPECT_TRUE(logged(log, logging::Level::Warn, "quorvane_lib::audio::recorder: Timeout waiting for recording to stop"));
    EXPECT_TRUE(recorder.is_active());
    EXPECT_EQ(recorder.start("Mic", path, false).error().text(), "Already recording");

    // Makes sure the thread has arrived at the held pause before it is let go.
    ASSERT_TRUE(wait_until([&] { return mic->pause_blocked(); }));
    mic->release_pause();
    ASSERT_TRUE(wait_until([&] { return !recorder.is_active(); }));
    // The header sizes are right although the stop had long since returned.
    EXPECT_EQ(test::read_recording(path).u32_at(40), 1600u * 4);
}
