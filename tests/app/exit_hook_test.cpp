/*
 * Runs the exit hook against real app state and checks what it leaves behind in the language-model
 * server, the recorder, the recording file and the session row. The tests start a server or a
 * recording through the state's locks, release those locks, and then call the hook, which takes
 * them itself. Audio comes from fake devices that deliver samples on request, so file contents and
 * durations are known exactly. Recorder work happens in the background, which is why the tests
 * wait for a visible state before they go on.
 */
#include "app/exit_hook.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <format>

#include "audio/recording_file.hpp"
#include "core/app_fixture.hpp"
#include "llm/llm_test_support.hpp"
#include "support/fake_audio_devices.hpp"
#include "support/log_capture.hpp"
#include "support/poison.hpp"
#include "support/wait_until.hpp"

namespace quorvane {
namespace {

class ExitHook : public test::AppTest {};

// With no server and no recording the hook must do nothing harmful: the manager's lock still works
// afterwards and reports no process, model or context size.
TEST_F(ExitHook, WithNothingRunningLeavesTheManagerIdle) {
    app::run_exit_hook(*state);
    auto server = state->llm_server.lock();
    ASSERT_TRUE(server);
    EXPECT_FALSE((*server)->pid());
    EXPECT_FALSE((*server)->model_path());
    EXPECT_EQ((*server)->ctx_size(), 0u);
}

// The hook at a real exit: the language-model server (the real program on the
// generated model) runs and a recording is under way. The recording's file is
// finished and its session completed, so the next start has nothing to recover.
TEST_F(ExitHook, StopsTheServerAndFinishesTheRecording) {
    ASSERT_TRUE(std::filesystem::exists(test::tiny_llama_model())) << "fixture missing: run generate_fixtures";
    auto fake = test::FakeAudioDevices::with_mic_and_speakers();
    test::ScopedAudioDevices installed{fake};
    // Kept outside the block because the manager forgets the process id once the server is
    // stopped, and the last checks need it.
    pid_t pid = 0;
    {
        auto server = state->llm_server.lock();
        ASSERT_TRUE(server);
        auto info = (*server)->start(test::tiny_llama_model(), dir.path(), 512);
        ASSERT_TRUE(info.has_value()) << info.error().text();
        pid = *(*server)->pid();
    }
    const auto wav = dir.path() / "rec.wav";
    const auto id = add_session("Recording", "2026-01-02T03:04:05+00:00", "rec.wav", "recording");
    {
        auto recorder = state->recorder.lock();
        ASSERT_TRUE(recorder);
        ASSERT_TRUE((*recorder)->start("Mic", wav, false, id).has_value());
    }
    // The stream appears some time after start() returns, so it is tested for null before it is
    // asked whether it plays.
    ASSERT_TRUE(test::wait_until([&] { return fake->stream("Mic") && fake->stream("Mic")->playing(); }));
    fake->stream("Mic")->deliver(std::vector<float>(1600, 0.25f));
    // 1600 frames at 16000 per second are 0.1 s. Waiting for this value makes sure the samples
    // have reached the recorder before the hook ends the recording.
    ASSERT_TRUE(test::wait_until([&] { return (*state->recorder.lock())->state()->duration_seconds == 0.1; }));

    test::LogCapture log;
    app::run_exit_hook(*state);

    EXPECT_TRUE(log.contains("Finishing the running recording before exit"));
    EXPECT_FALSE((*state->recorder.lock())->is_active());
    const auto file = test::read_recording(wav);
    EXPECT_EQ(file.u32_at(40), 1600u * 4) << "the header counts every frame";
    // 0.25 scaled by 32767 is 8191.75, which is cut to 8191.
    EXPECT_EQ(file.left, std::vector<std::int16_t>(1600, 8191));
    EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE id = ?1", id), "completed");
    EXPECT_EQ(value<double>("SELECT duration_seconds FROM sessions WHERE id = ?1", id), 0.1);
    EXPECT_TRUE(log.contains(std::format("Recording of session {} completed at exit: 0.1 s kept", id)));

    auto server = state->llm_server.lock();
    EXPECT_FALSE((*server)->is_running());
    EXPECT_FALSE((*server)->pid());
    // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
    // was not waited for would still be found, so ESRCH proves that it was reaped.
    EXPECT_EQ(::kill(pid, 0), -1) << "the child is gone, not even a zombie";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(test::has_no_children());
}

// The recording ended by itself (its file full) a moment before the exit, and
// no status task completed it yet: the hook completes it.
TEST_F(ExitHook, CompletesARecordingThatEndedByItselfJustBefore) {
    auto fake = test::FakeAudioDevices::with_mic_and_speakers();
    test::ScopedAudioDevices installed{fake};
    const auto id = add_session("Recording", "2026-01-02T03:04:05+00:00", "rec.wav", "recording");
    {
        auto recorder = state->recorder.lock();
        ASSERT_TRUE(recorder);
        // Room for one pass and a half: the second pass ends the recording.
        (*recorder)->set_file_limit(1600 * 4 * 3 / 2);
        ASSERT_TRUE((*recorder)->start("Mic", dir.path() / "rec.wav", false, id).has_value());
    }
    ASSERT_TRUE(test::wait_until([&] { return fake->stream("Mic") && fake->stream("Mic")->playing(); }));
    fake->stream("Mic")->deliver(std::vector<float>(1600, 0.25f));
    ASSERT_TRUE(test::wait_until([&] { return (*state->recorder.lock())->state()->duration_seconds == 0.1; }));
    fake->stream("Mic")->deliver(std::vector<float>(1600, 0.25f));
    // The hook must find a recorder that has already stopped by itself, or this would repeat the
    // test above.
    ASSERT_TRUE(test::wait_until([&] { return !(*state->recorder.lock())->is_active(); }));

    test::LogCapture log;
    app::run_exit_hook(*state);
    // This message belongs to a recording that is still running, so its absence shows that the
    // hook took the other path.
    EXPECT_FALSE(log.contains("Finishing the running recording before exit"));
    EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE id = ?1", id), "completed");
    EXPECT_EQ(value<double>("SELECT duration_seconds FROM sessions WHERE id = ?1", id), 0.1);
    // Nothing of the second pass is kept, in line with the stored duration of 0.1 s.
    EXPECT_EQ(test::read_recording(dir.path() / "rec.wav").left.size(), 1600u);
}

// A poisoned lock gives an error instead of the manager. The hook has to log it and return
// normally, since an exception here would fail the test.
TEST_F(ExitHook, PoisonedServerLockIsLoggedNotFatal) {
    test::poison(state->llm_server);
    test::LogCapture log;
    app::run_exit_hook(*state);
    EXPECT_TRUE(log.contains("Language-model server not stopped at exit: poisoned lock: another task failed inside"));
}

}  // namespace
}  // namespace quorvane
