// The recording and transcription routes over HTTP against the real server:
// the real recorder on a private PulseAudio server feeding a tone, and the
// real recogniser on the generated whisper model.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "api/api_fixture.hpp"
#include "support/fake_audio_devices.hpp"
#include "support/log_capture.hpp"
#include "support/pulse_server.hpp"
#include "support/test_paths.hpp"
#include "support/wait_until.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

// Drives recordings over HTTP and compares the replies with the recorder object, the session rows
// and the files under the data directory. A test usually calls start for a session id, waits on
// the recorder until enough audio has arrived, then ends the recording through the API and looks
// up that id. The transcription test carries on from a stopped recording and learns from the log
// when the background run has ended. Replies are often compared as whole strings, so key order and
// number format count too, as in this idle status.
const std::string kIdle = R"({"is_recording":false,"is_paused":false,"duration_seconds":0.0,"session_id":null})";
const fs::path kWhisperModel = fs::path(QV_FIXTURE_DIR) / "whisper-test-model.bin";

class RecordingRoutesTest : public ApiServerTest {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a sound server that did
        // not come up is reported once, with its log.
        ASSERT_TRUE(pulse.ready()) << pulse.log();
        ApiServerTest::SetUp();
        // OR REPLACE sets the value whether or not the key already has a row.
        exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('auto_transcribe', 'false')");
        exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('show_recorder_on_start', 'false')");
    }
    void TearDown() override {
        // A test that fails halfway can leave a recording running, so it is stopped before the
        // base class tears down. The recorder's state may be null and is checked first. The lock
        // lasts only for this if statement and is released before the base tear-down runs.
        if (auto recorder = state->recorder.lock(); recorder && (*recorder)->state() && (*recorder)->state()->active())
            (void)(*recorder)->stop();
        ApiServerTest::TearDown();
    }

    // Sends the current token and an empty body. The protocol can be chosen per call, so one test
    // can drive the same recorder over both HTTP versions.
    HttpReply post(const std::string& path, const char* protocol = kHttp1) {
        return curl(protocol, port, {.method = "POST", .path = path, .headers = {bearer()}, .body = {}});
    }
    Json status() { return Json::parse(curl_get(kHttp2, port, "/api/recording/status", {bearer()}).body); }
    // Watched on the recorder itself: polling the API would spend the token's 60 requests a minute.
    bool recorded_at_least(double seconds) {
        return wait_until(
            [&] {
                // The lock is taken afresh for each poll and dropped in between, so a waiting test
                // does not keep others from the recorder. A null state counts as not there yet,
                // and the wait gives up after 30 seconds.
                auto recorder = state->recorder.lock();
                auto now = (*recorder)->state();
                return now && now->duration_seconds >= seconds;
            },
            std::chrono::seconds(30));
    }
    // Returns a value, so it cannot use the ASSERT macros, which need a void function; a refused
    // start is recorded as a failure and the function goes on.
    std::int64_t start() {
        auto r = post("/api/recording/start");
        EXPECT_EQ(r.status, 200) << r.body;
        auto body = Json::parse(r.body);
        EXPECT_EQ(body["is_recording"], true);
        EXPECT_EQ(body["duration_seconds"], 0.0);
        return body["session_id"].get<std::int64_t>();
    }
    std::int64_t count(std::string_view sql) { return value<std::int64_t>(sql); }

    // Built with the fixture object, so it is up before SetUp begins, and destroyed only after
    // TearDown has stopped any recording that still reads from it.
    PulseServer pulse;
};

TEST_F(RecordingRoutesTest, RefusalsOfAnIdleRecorder) {
    EXPECT_EQ(curl_get(kHttp1, port, "/api/recording/status", {bearer()}).body, kIdle);
    // The text for pause covers two states; the next test gets the same one from a recorder that
    // is already paused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/api/recording/stop", "Not currently recording"},
        {"/api/recording/cancel", "Not currently recording"},
        {"/api/recording/pause", "Not actively recording (idle or already paused)"},
        {"/api/recording/resume", "Not currently paused"},
    };
    for (const auto& [path, text] : cases) {
        SCOPED_TRACE(path);
        auto r = post(path, kHttp2);
        EXPECT_EQ(r.status, 409);
        EXPECT_EQ(r.body, (Json{{"error", text}}.dump()));
    }
}

TEST_F(RecordingRoutesTest, StartPauseResumeStopKeepsTheFileAndCompletesItsOwnSession) {
    const auto id = start();
    // A row left in "recording" by something else, newer than the recorder's own.
    const auto stray = exec("INSERT INTO sessions (title, status, created_at) VALUES ('stray', 'recording', 'x')");

    EXPECT_EQ(post("/api/recording/start").body, R"({"error":"Already recording"})");
    EXPECT_EQ(post("/api/recording/resume").status, 409);
    ASSERT_TRUE(recorded_at_least(0.5));
    auto now = status();
    EXPECT_EQ(now["is_recording"], true);
    // Only the reply to start names the session; the status gives null even while that session is
    // being recorded.
    EXPECT_EQ(now["session_id"], nullptr);

    auto paused = Json::parse(post("/api/recording/pause").body);
    EXPECT_EQ(paused["is_paused"], true);
    EXPECT_EQ(paused["is_recording"], true);
    // The raw string needs a delimiter of its own because the message ends in a bracket followed
    // by a quote, which would close a plain R"( literal.
    EXPECT_EQ(post("/api/recording/pause").body, R"j({"error":"Not actively recording (idle or already paused)"})j");
    EXPECT_EQ(status()["is_paused"], true);
    auto resumed = Json::parse(post("/api/recording/resume", kHttp2).body);
    EXPECT_EQ(resumed["is_paused"], false);
    // Equality is allowed because no new audio need have arrived between the two replies; the
    // duration just must not fall.
    EXPECT_GE(resumed["duration_seconds"].get<double>(), paused["duration_seconds"].get<double>());

    auto stopped = post("/api/recording/stop");
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    auto body = Json::parse(stopped.body);
    EXPECT_EQ(body["is_recording"], false);
    EXPECT_EQ(body["session_id"], nullptr);
    EXPECT_GE(body["duration_seconds"].get<double>(), 0.5);
    EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE id = ?1", id), "completed");
    // Compared without a tolerance: the row and the reply must hold the very same double, and JSON
    // text carries it through unchanged.
    EXPECT_EQ(value<double>("SELECT duration_seconds FROM sessions WHERE id = ?1", id),
              body["duration_seconds"].get<double>());
    // A stop that looked for the newest row in "recording" would have completed this one and left
    // its own behind.
    EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE id = ?1", stray), "recording");
    const auto file = value<std::string>("SELECT audio_file_path FROM sessions WHERE id = ?1", id);
    EXPECT_GT(fs::file_size(data / "recordings" / file), 44u);
    auto idle = status();
    EXPECT_EQ(idle["is_recording"], false);
    EXPECT_EQ(idle["is_paused"], false);
    EXPECT_EQ(idle["session_id"], nullptr);
}

TEST_F(RecordingRoutesTest, CancelRemovesItsOwnFileAndRow) {
    const auto id = start();
    const auto stray = exec("INSERT INTO sessions (title, status, created_at) VALUES ('stray', 'recording', 'x')");
    // The path has to be read before the cancel, which deletes the row that holds it.
    const auto file = data / "recordings" / value<std::string>("SELECT audio_file_path FROM sessions WHERE id = ?1", id);
    ASSERT_TRUE(recorded_at_least(0.2));
    auto r = post("/api/recording/cancel", kHttp2);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kIdle);
    EXPECT_FALSE(fs::exists(file));
    // Counted by id, so the two checks tell the recorder's own row from the stray one that must
    // stay.
    EXPECT_EQ(count(std::format("SELECT COUNT(*) FROM sessions WHERE id = {}", id)), 0);
    EXPECT_EQ(count(std::format("SELECT COUNT(*) FROM sessions WHERE id = {}", stray)), 1);
}

TEST_F(RecordingRoutesTest, SimultaneousStartsRecordOnceAndAFailedStartLeavesNoRow) {
    std::vector<std::future<HttpReply>> replies;
    // The async policy gives each request a thread of its own; the default policy could defer
    // them, and they would run one after another in the get calls below.
    for (int i = 0; i < 4; ++i) replies.push_back(std::async(std::launch::async, [&] { return post("/api/recording/start"); }));
    int started = 0;
    for (auto& f : replies) {
        auto r = f.get();
        if (r.status == 200) ++started;
        else EXPECT_EQ(r.body, R"({"error":"Already recording"})") << r.status;
    }
    EXPECT_EQ(started, 1);
    // The three refused starts must not leave a row either, so the whole table is counted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
    // Also clears the row and the file, so the checks after the failed start can expect an empty
    // table and an empty folder.
    EXPECT_EQ(post("/api/recording/cancel").status, 200);

    // The private server always has a default microphone: a fake device layer without one stands in.
    auto fake_devices = FakeAudioDevices::with_mic_and_speakers();
    fake_devices->set_default_input(std::nullopt);
    ScopedAudioDevices installed{fake_devices};
    // The settings name a device, yet the expected error is about the missing default one.
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('input_device', 'Webcam')");
    auto failed = post("/api/recording/start");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, R"({"error":"No default input device found"})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_TRUE(fs::is_empty(data / "recordings"));
    EXPECT_EQ(status()["is_recording"], false);
}

TEST_F(RecordingRoutesTest, TranscribeIsQueuedOncePerSessionAndPolledToCompletion) {
    fs::create_directories(data / "models" / "whisper");
    // The row below gives the path relative to the models folder, so the link has to sit at
    // whisper/test-model.bin inside it.
    fs::create_symlink(kWhisperModel, data / "models" / "whisper" / "test-model.bin");
    // Clears every earlier selection, which leaves the row inserted next as the only selected
    // model.
    exec("UPDATE models SET is_selected = 0");
    exec("INSERT INTO models (id, model_type, display_name, file_path, download_url, status, is_selected, metadata) "
         "VALUES ('test-whisper', 'transcription', 'Test', 'whisper/test-model.bin', "
         "'https://example.invalid/m.bin', 'ready', 1, '{\"language\":\"multi\"}')");
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('keep_audio_files', 'true')");
    const auto id = start();
    const auto path = std::format("/api/sessions/{}/transcribe", id);
    EXPECT_EQ(post(path).body, R"({"error":"Session is currently recording"})");
    ASSERT_TRUE(recorded_at_least(1.0));
    ASSERT_EQ(post("/api/recording/stop").status, 200);

    // Capturing starts before the requests go out, so the completion line cannot be logged too
    // early to be caught.
    LogCapture log;
    std::vector<std::future<HttpReply>> replies;
    for (int i = 0; i < 3; ++i) replies.push_back(std::async(std::launch::async, [&] { return post(path, kHttp2); }));
    int queued = 0;
    for (auto& f : replies) {
        auto r = f.get();
        if (r.status == 200) {
            ++queued;
            // The braces are literal: the message holds the route pattern, not this session's
            // number.
            EXPECT_EQ(r.body, R"({"status":"transcribing","message":"Transcription queued. Poll GET )"
                              R"(/api/sessions/{id} for status."})");
        } else {
            EXPECT_EQ(r.status, 409);
            EXPECT_EQ(r.body, R"({"error":"Session is currently transcribing"})");
        }
    }
    EXPECT_EQ(queued, 1);
    // Waiting on the log needs no requests, so a long run does not use up the token's allowance; a
    // single GET afterwards reads the result.
    ASSERT_TRUE(log.wait_for(
        std::format("quorvane_lib::api::routes_sessions: API-triggered transcription complete for session {}", id),
        std::chrono::seconds(240)));
    auto polled = Json::parse(curl_get(kHttp1, port, std::format("/api/sessions/{}", id), {bearer()}).body);
    EXPECT_EQ(polled["status"], "completed");
    EXPECT_GT(value<std::int64_t>("SELECT transcription_duration_ms FROM sessions WHERE id = ?1", id), 0);

    // Once the run is over the session may be transcribed again; a failing run only logs.
    exec("UPDATE models SET is_selected = 0");
    // The request is accepted although no model is selected, because the run starts after the
    // reply. Its failure shows only in the log, and the session ends up as "completed" again.
    EXPECT_EQ(post(path).status, 200);
    EXPECT_TRUE(log.wait_for(std::format("quorvane_lib::api::routes_sessions: API-triggered transcription failed for "
                                         "session {}: No transcription model selected. Please download one in Settings.",
                                         id)));
    EXPECT_EQ(value<std::string>("SELECT status FROM sessions WHERE id = ?1", id), "completed");
    EXPECT_EQ(post("/api/sessions/98765/transcribe").body, R"({"error":"Session not found"})");
}

}  // namespace
}  // namespace quorvane::test
