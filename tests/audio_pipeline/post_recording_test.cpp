// From a stopped recording to the automatic summary's decision: the real
// recorder (on the fake device layer), the real transcription routine on the
// generated speech model and a real database. Runs whisper.cpp, so this area
// counts its threads in ctest's parallelism.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/app_fixture.hpp"
#include "support/fake_audio_devices.hpp"
#include "support/log_capture.hpp"
#include "summaries/summary_support.hpp"
#include "support/test_paths.hpp"
#include "support/wait_until.hpp"

using namespace quorvane;

namespace {

constexpr std::string_view kTarget = "quorvane_lib::commands::recording";
const std::filesystem::path kWhisperModel = std::filesystem::path(QV_FIXTURE_DIR) / "whisper-test-model.bin";

// Sets up an app with a selected speech model and fake devices, and offers one helper that takes a
// recording through to its transcription. Summary outcomes are then followed through the log, the
// database and the app's events.
class PostRecording : public test::AppTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data / "models" / "whisper");
        std::filesystem::create_symlink(kWhisperModel, data / "models" / "whisper" / "test-model.bin");
        // Clears every selection first, so the row inserted next is the only selected model. Its
        // file_path is relative to the models folder and has to match the symlink made above.
        exec("UPDATE models SET is_selected = 0");
        exec("INSERT INTO models (id, model_type, display_name, file_path, download_url, status, is_selected, metadata) "
             "VALUES ('test-whisper', 'transcription', 'Test', 'whisper/test-model.bin', "
             "'https://example.invalid/m.bin', 'ready', 1, '{\"language\":\"multi\"}')");
    }

    // Records a second of a tone, stops, and waits for the transcription's outcome.
    std::int64_t record_and_transcribe(const std::function<void(std::int64_t)>& while_recording = {}) {
        // Counted before the recording starts, so a later call in the same test waits for its own
        // event and isn't satisfied by an earlier one.
        const std::size_t done = app->events_named("transcription-complete").size();
        auto started = call("start_recording");
        EXPECT_TRUE(started.ok) << started.error();
        const auto id = started.value["session_id"].get<std::int64_t>();
        // Runs while the session exists but before any audio is delivered, so rows the callback
        // adds are in place before stopping sets off transcription.
        if (while_recording) while_recording(id);
        EXPECT_TRUE(test::wait_until([&] { return fake->stream("Mic") && fake->stream("Mic")->playing(); }));
        std::vector<float> tone(16000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 300.0 * i / 16000.0));
        fake->stream("Mic")->deliver(tone);
        EXPECT_TRUE(test::wait_until([&] { return fake->stream("Speakers") && fake->stream("Speakers")->playing(); }));
        // The system side gets as many samples as the microphone, so both channels cover the same
        // second. Stopping before the duration reaches 1.0 could cut the recording short, so the
        // next line waits for it.
        fake->stream("Speakers")->deliver(std::vector<float>(16000, 0.0f));
        EXPECT_TRUE(test::wait_until([&] { return (*state->recorder.lock())->state()->duration_seconds == 1.0; }));
        EXPECT_TRUE(call("stop_recording").ok);
        // The long limit leaves room for real speech recognition. If it runs out, the latest error
        // payload, if there is one, is printed with the failure.
        EXPECT_TRUE(app->wait_for_event("transcription-complete", done + 1, std::chrono::seconds(280)))
            << json_text(app->events_named("transcription-error").empty() ? Json()
                                                                             : app->events_named("transcription-error").back().payload);
        return id;
    }

    // Waits instead of checking once, because the summary decision may be logged after the
    // completion event that record_and_transcribe returns on.
    bool logged(const std::string& message) {
        return log.wait_for(std::string(kTarget) + ": " + message, std::chrono::seconds(30));
    }

    // Declaration order matters: installed is built from fake, and members are destroyed in
    // reverse, so the installation ends before this reference to the devices is released.
    std::shared_ptr<test::FakeAudioDevices> fake = test::FakeAudioDevices::with_mic_and_speakers();
    test::ScopedAudioDevices installed{fake};
    test::LogCapture log;
};

}  // namespace

TEST_F(PostRecording, TranscribesThenDecidesOnTheAutomaticSummary) {
    const auto first = record_and_transcribe();
    EXPECT_EQ(app->events_named("transcription-complete").back().payload, first);
    EXPECT_TRUE(logged(std::format("Auto-transcribing session {}", first)));
    EXPECT_TRUE(logged(std::format("Auto-transcription complete for session {}", first)));
    EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE id = ?1", first), "completed");
    EXPECT_TRUE(logged(std::format("Auto-summarizing session {} with template 'general'", first)));
    // The expected text ends after the colon, so the cause of the failure isn't pinned. The
    // session counts as completed regardless, as checked above.
    EXPECT_TRUE(logged(std::format("Auto-summary failed for session {}: ", first)));

    // This setting stays in force for the third recording as well. That one must still report
    // existing summaries, which shows that they are checked before the template is looked up.
    exec("UPDATE settings SET value = 'no-such-template' WHERE key = 'auto_summary_template'");
    record_and_transcribe();
    EXPECT_TRUE(logged("Auto-summary template 'no-such-template' not found, skipping"));

    const auto third = record_and_transcribe([&](std::int64_t id) {
        exec("INSERT INTO summaries (session_id, template_name, content) VALUES (?1, 'General', 'Earlier')", id);
    });
    EXPECT_TRUE(logged(std::format("Session {} already has summaries, skipping auto-summary", third)));
}

TEST_F(PostRecording, SummarisesTheTranscriptWithTheRealModel) {
    const auto models = data / "models";
    std::filesystem::create_symlink(test::talking_llama_model(), models / "tiny.gguf");
    // The server and model row must be ready before recording, since the summary follows
    // transcription without a further call. The new row has another model_type, so the speech
    // model selected in SetUp stays in use.
    test::install_real_server_with_two_threads(models);
    exec("INSERT INTO models (id, model_type, display_name, file_path, download_url, status, is_selected, metadata) "
         "VALUES ('test-llm', 'summarization', 'Tiny', 'tiny.gguf', 'https://example.invalid/m', 'ready', 1, "
         "'{\"context_size\":2048,\"max_tokens\":32}')");

    const auto id = record_and_transcribe();
    // Waiting for this line first matters: the queries and event checks below look only once and
    // could otherwise run before the summary is stored.
    EXPECT_TRUE(logged(std::format("Auto-summary complete for session {}", id)));
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM summaries WHERE session_id = ?1", id), 1);
    EXPECT_EQ(value<std::string>("SELECT template_name FROM summaries WHERE session_id = ?1", id), "General");
    const auto progress = app->events_named("summary-progress");
    // Only the first and last states are fixed; any number of updates may come between them. The
    // size check also guards front() and back() against an empty list.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().payload["status"], "generating");
    EXPECT_EQ(progress.back().payload["status"], "complete");
    EXPECT_EQ(progress.back().payload["session_id"], id);
    EXPECT_FALSE(app->events_named("summary-token").empty());
    // The title must no longer carry the "Recording " prefix, so a successful summary run also
    // renames the session.
    EXPECT_FALSE(value<std::string>("SELECT title FROM sessions WHERE id = ?1", id).starts_with("Recording "));
}
