// The recording commands through the real dispatcher, on a real database in a
// temporary data folder, with the fake device layer for exact audio.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "audio/level.hpp"
#include "audio/recording_names.hpp"
#include "core/app_fixture.hpp"
#include "db/local_time.hpp"
#include "recording_file.hpp"
#include "support/fake_audio_devices.hpp"
#include "support/log_capture.hpp"
#include "support/poison.hpp"
#include "support/wait_until.hpp"

using namespace quorvane;
using platform::SampleFormat;
using test::wait_until;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Sends recording commands through call() and checks what they leave behind: the JSON reply, the
// session row, the WAV file, the events, the tray text and the window operations. Settings are
// written straight into the database before a start and decide its device, system audio, overlay
// and transcription. The test feeds the fake streams itself. Commands and test share one recorder
// behind a lock, while background tasks send status events and finish recordings that end by
// themselves, so later results are polled for. The name and time formats are tested without the
// fixture, on fixed clock values.
class RecordingCommands : public test::AppTest {
protected:
    void TearDown() override {
        // The poison check has to come first: recorder_active() dereferences the result of lock(),
        // which is an error once the lock is poisoned.
        if (!state->recorder.is_poisoned() && recorder_active()) (void)call("cancel_recording");
        (void)call("stop_mic_test");
    }

    // The guard is a temporary that is gone at the end of the expression. This matters inside
    // wait_until, where a lock held between polls would keep the commands out.
    bool recorder_active() { return (*state->recorder.lock())->is_active(); }
    // After a timeout the result may be null, because an EXPECT records the failure but does not
    // leave the function.
    std::shared_ptr<test::FakeStream> playing(const std::string& device) {
        EXPECT_TRUE(wait_until([&] { return fake->stream(device) && fake->stream(device)->playing(); }));
        return fake->stream(device);
    }
    // Read from the recorder itself, so it can differ from the duration in a reply or a session
    // row. Needs a recording to have been started.
    double recorded_seconds() { return (*state->recorder.lock())->state()->duration_seconds; }
    std::int64_t sessions() { return value<std::int64_t>("SELECT COUNT(*) FROM sessions"); }
    std::string status_of(std::int64_t id) {
        return value<std::string>("SELECT status FROM sessions WHERE id = ?1", id);
    }
    std::filesystem::path recordings() const { return data / "recordings"; }
    // Payloads are turned into JSON text, so a bare session id can be compared with its digits.
    std::vector<std::string> event_texts(std::string_view name) {
        std::vector<std::string> out;
        for (const auto& e : app->events_named(name)) out.push_back(json_text(e.payload));
        return out;
    }

    std::shared_ptr<test::FakeAudioDevices> fake = test::FakeAudioDevices::with_mic_and_speakers();
    test::ScopedAudioDevices installed{fake};
    test::LogCapture log;
};

// Compared as text, so the order of the keys and the spelling of 0.0 count as well as the values.
const std::string kIdle = R"({"is_recording":false,"is_paused":false,"duration_seconds":0.0,"audio_level":0.0,"session_id":null})";

}  // namespace

TEST_F(RecordingCommands, StartReportStopAndHandOverToTranscription) {
    auto started = call("start_recording");
    ASSERT_TRUE(started.ok) << started.error();
    const auto id = started.value["session_id"].get<std::int64_t>();
    EXPECT_EQ(json_text(started.value),
              std::format(R"({{"is_recording":true,"is_paused":false,"duration_seconds":0.0,"audio_level":0.0,"session_id":{}}})", id));
    EXPECT_EQ(status_of(id), "recording");
    EXPECT_THAT(value<std::string>("SELECT title FROM sessions WHERE id = ?1", id), ::testing::StartsWith("Recording "));
    const auto file = value<std::string>("SELECT audio_file_path FROM sessions WHERE id = ?1", id);
    // The time in the file name is written with hyphens, while created_at below keeps its colons.
    EXPECT_TRUE(std::regex_match(file, std::regex(R"(recording_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.wav)"))) << file;
    // The fraction is absent or has 3, 6 or 9 digits, depending on how fine the clock value is,
    // and the offset is numeric even for UTC.
    EXPECT_TRUE(std::regex_match(value<std::string>("SELECT created_at FROM sessions WHERE id = ?1", id),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")));
    EXPECT_EQ(app->tray_text(), "Stop Recording");
    EXPECT_THAT(app->window_ops(), ElementsAre(test::WindowOp{"show", "overlay"}, test::WindowOp{"focus", "overlay"}));

    playing("Mic")->deliver(std::vector<float>(8000, 0.1f));
    // Silence has to be delivered too: without it the mixer would hold microphone frames back and
    // the duration would not come to 0.5 at once.
    playing("Speakers")->deliver(std::vector<float>(8000, 0.0f));
    // The status task repeats its event while the recording runs, so three arrive without further
    // commands.
    ASSERT_TRUE(app->wait_for_event("recording-status", 3, std::chrono::seconds(10)));
    ASSERT_TRUE(wait_until([&] { return recorded_seconds() == 0.5; }));
    for (const auto& e : app->events_named("recording-status")) {
        EXPECT_EQ(e.payload["session_id"], id);
        EXPECT_EQ(e.payload["is_recording"], true);
    }

    auto stopped = call("stop_recording");
    ASSERT_TRUE(stopped.ok) << stopped.error();
    // The reply shows an idle recorder but keeps the length of what was recorded: 8000 / 16000 =
    // 0.5.
    EXPECT_EQ(json_text(stopped.value),
              R"({"is_recording":false,"is_paused":false,"duration_seconds":0.5,"audio_level":0.0,"session_id":null})");
    EXPECT_EQ(status_of(id), "completed");
    EXPECT_EQ(value<double>("SELECT duration_seconds FROM sessions WHERE id = ?1", id), 0.5);
    EXPECT_THAT(event_texts("session-changed"), ElementsAre(std::to_string(id)));
    EXPECT_EQ(app->tray_text(), "Start Recording");
    EXPECT_EQ(test::read_recording(recordings() / file).left.size(), 8000u);

    // The status task's last word is the idle record; the post-recording task
    // starts at once and, with no speech model installed, reports the failure.
    ASSERT_TRUE(wait_until([&] { return !event_texts("recording-status").empty() &&
                                        event_texts("recording-status").back() == kIdle; }));
    ASSERT_TRUE(app->wait_for_event("transcription-error", 1, std::chrono::seconds(30)));
    const auto failure = app->events_named("transcription-error").front().payload;
    // begin() is the first key, so the order within the payload is checked as well.
    EXPECT_EQ(failure.begin().key(), "error");
    EXPECT_EQ(failure["session_id"], id);
    EXPECT_TRUE(log.contains(std::format("quorvane_lib::commands::recording: Auto-transcribing session {}", id)));
}

TEST_F(RecordingCommands, OnlyOneOfManySimultaneousStartsWins) {
    // Sized before the threads start, so the references they hold stay valid and each thread
    // writes to an element of its own.
    std::vector<test::CommandReply> replies(6);
    std::vector<std::thread> callers;
    for (auto& reply : replies) callers.emplace_back([&] { reply = call("start_recording"); });
    // Joining orders the threads' writes before the reads below.
    for (auto& t : callers) t.join();
    std::size_t won = 0;
    for (const auto& reply : replies) {
        if (reply.ok) ++won;
        else EXPECT_EQ(reply.error(), "Already recording");
    }
    EXPECT_EQ(won, 1u);
    // The five refused calls must not have left a row or a file, so a caller has to win the
    // recorder before it makes either.
    EXPECT_EQ(sessions(), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(recordings()), {}), 1);
}

TEST_F(RecordingCommands, AFailedStartLeavesNoSessionNoFileAndNoStatusTask) {
    fake->set_default_input(std::nullopt);
    // This device does not exist and there is no default to fall back on, so the start fails.
    exec("UPDATE settings SET value = 'Webcam' WHERE key = 'input_device'");
    auto started = call("start_recording");
    EXPECT_EQ(started.error(), "No default input device found");
    EXPECT_EQ(sessions(), 0);
    // The folder itself must exist even now, as directory_iterator throws on a missing one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(recordings()), {}), 0);
    EXPECT_EQ(app->tray_text(), "Start Recording");
    EXPECT_TRUE(app->window_ops().empty());

    // The setting still names the unknown device, so the next start succeeds by falling back to
    // this default.
    fake->set_default_input("Mic");
    ASSERT_TRUE(call("start_recording").ok) << "the failed start released the recorder";
    EXPECT_EQ(call("start_recording").error(), "Already recording");
    EXPECT_EQ(sessions(), 1);
}

TEST_F(RecordingCommands, StopAndCancelActOnTheirOwnSessionOnly) {
    // A row marked as recording that no running recorder belongs to. A stop or cancel that picked
    // rows by status would hit it too; that it stays unchanged shows that they go by id.
    const auto stale = add_session("Recording left by a crash", "2024-01-01T00:00:00+00:00", "old.wav", "recording");
    const auto first = call("start_recording").value["session_id"].get<std::int64_t>();
    ASSERT_TRUE(call("stop_recording").ok);
    EXPECT_EQ(status_of(first), "completed");
    EXPECT_EQ(status_of(stale), "recording");

    const auto second = call("start_recording").value["session_id"].get<std::int64_t>();
    // Deleted while recording: the stop completes nothing and starts nothing.
    exec("DELETE FROM sessions WHERE id = ?1", second);
    // The stop still answers ok, because the recorder was running even though its row is gone.
    ASSERT_TRUE(call("stop_recording").ok);
    EXPECT_EQ(status_of(stale), "recording");
    EXPECT_THAT(event_texts("session-changed"), ElementsAre(std::to_string(first)));

    const auto third = call("start_recording").value["session_id"].get<std::int64_t>();
    // Read before the cancel, which deletes the row that holds the name.
    const auto file = recordings() / value<std::string>("SELECT audio_file_path FROM sessions WHERE id = ?1", third);
    auto cancelled = call("cancel_recording");
    ASSERT_TRUE(cancelled.ok) << cancelled.error();
    EXPECT_EQ(json_text(cancelled.value), kIdle);
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM sessions WHERE id = ?1", third), 0);
    // A cancel removes the row and the file, where a stop keeps both.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(status_of(stale), "recording");
    EXPECT_EQ(app->tray_text(), "Start Recording");
}

TEST_F(RecordingCommands, TwoRecordingsInOneSecondKeepTwoFiles) {
    // Same second, same name: the second file gets a suffix instead of replacing the first.
    // Every second of the next minute already has its recording, so whichever
    // second the start lands in, its name is taken.
    std::filesystem::create_directories(recordings());
    std::set<std::string> stems;
    const auto now = std::chrono::system_clock::now();
    // Makes 61 names, from one second ago to 59 seconds ahead.
    for (int s = -1; s < 60; ++s) {
        const auto stem = audio::recording_file_stem(now + std::chrono::seconds(s));
        // The temporary stream is closed at the end of the statement, so the text is written out
        // before the recording starts.
        std::ofstream(recordings() / (stem + ".wav")) << "keep me";
        stems.insert(stem);
    }
    const auto id = call("start_recording").value["session_id"].get<std::int64_t>();
    const auto file = value<std::string>("SELECT audio_file_path FROM sessions WHERE id = ?1", id);
    ASSERT_TRUE(call("stop_recording").ok);
    ASSERT_TRUE(file.ends_with("_2.wav")) << file;
    // The suffix _2.wav has 6 characters, so recording_2024-05-01T14-03-27_2.wav gives back
    // recording_2024-05-01T14-03-27, which must be one of the names taken.
    EXPECT_TRUE(stems.contains(file.substr(0, file.size() - 6))) << file;
    for (const auto& stem : stems) {
        std::ifstream kept(recordings() / (stem + ".wav"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me") << stem;
    }
}

TEST_F(RecordingCommands, RecordingsArePrivateInAnOpenDataFolder) {
    namespace fs = std::filesystem;
    // Created here with open permissions, so the start meets an existing folder and has to narrow
    // it; making new folders private would not be enough.
    fs::create_directories(recordings());
    for (const auto& dir : {data, recordings()})
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    auto started = call("start_recording");
    ASSERT_TRUE(started.ok) << started.error();
    const auto id = started.value["session_id"].get<std::int64_t>();
    const auto file = recordings() / value<std::string>("SELECT audio_file_path FROM sessions WHERE id = ?1", id);
    // Expects 0700 on the folder, down from 0755, and 0600 on the file.
    EXPECT_EQ(fs::status(recordings()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(call("cancel_recording").ok);
}

TEST_F(RecordingCommands, PauseResumeCancelAndStatus) {
    EXPECT_EQ(json_text(call("get_recording_status").value), kIdle);
    EXPECT_EQ(call("pause_recording").error(), "Not recording");
    EXPECT_EQ(call("resume_recording").error(), "Not paused");
    EXPECT_EQ(call("cancel_recording").error(), "Not recording");
    EXPECT_EQ(call("stop_recording").error(), "Not recording");
    // The refused stop and cancel must not have changed the tray either.
    EXPECT_EQ(app->tray_text(), "Start Recording");

    ASSERT_TRUE(call("start_recording").ok);
    EXPECT_EQ(call("resume_recording").error(), "Not paused");
    auto paused = call("pause_recording");
    // A successful pause answers with JSON null and not with a status record.
    EXPECT_TRUE(paused.ok && paused.value.is_null());
    EXPECT_EQ(call("pause_recording").error(), "Not recording");
    EXPECT_EQ(call("get_recording_status").value["is_paused"], true);
    // The command leaves the session id null even during a recording, unlike the recording-status
    // events, which carry it.
    EXPECT_TRUE(call("get_recording_status").value["session_id"].is_null());
    // The status task looks at the recorder at its own pace, so the paused flag reaches the events
    // some time after the command has answered.
    ASSERT_TRUE(wait_until([&] {
        auto events = app->events_named("recording-status");
        return !events.empty() && events.back().payload["is_paused"] == true;
    }));
    EXPECT_TRUE(call("resume_recording").ok);
    // Paused once more, so that the cancel below starts from the paused state.
    EXPECT_TRUE(call("pause_recording").ok);

    EXPECT_EQ(json_text(call("cancel_recording").value), kIdle);
    EXPECT_EQ(sessions(), 0);
    // A cancelled recording has no session left to report as changed.
    EXPECT_TRUE(app->events_named("session-changed").empty());
    auto after = call("get_recording_status").value;
    EXPECT_EQ(after["is_recording"], false);
    EXPECT_EQ(after["is_paused"], false);
}

TEST_F(RecordingCommands, StopWhilePausedKeepsTheDurationReadBeforeTheStop) {
    // A 48 kHz microphone: finishing the file adds the converter's tail, which
    // must not change what the reply and the session say.
    fake->add_input("USB Mic", {48000, 1, SampleFormat::F32});
    exec("UPDATE settings SET value = 'USB Mic' WHERE key = 'input_device'");
    // With no loopback stream, the microphone is not held back for a second channel.
    exec("UPDATE settings SET value = 'false' WHERE key = 'record_system_audio'");
    exec("UPDATE settings SET value = 'false' WHERE key = 'auto_transcribe'");
    const auto id = call("start_recording").value["session_id"].get<std::int64_t>();
    playing("USB Mic")->deliver(std::vector<float>(4800, 0.1f));
    // Waits for a positive value and not an exact one: 4800 samples at 48 kHz make about 1600
    // frames, but the converter keeps a few back until the file is finished.
    ASSERT_TRUE(wait_until([&] { return recorded_seconds() > 0.0; }));
    ASSERT_TRUE(call("pause_recording").ok);
    // Nothing is added during a pause, so this is the value the stop will find.
    const double before = call("get_recording_status").value["duration_seconds"].get<double>();

    auto stopped = call("stop_recording");
    ASSERT_TRUE(stopped.ok) << stopped.error();
    EXPECT_EQ(stopped.value["duration_seconds"].get<double>(), before);
    EXPECT_EQ(value<double>("SELECT duration_seconds FROM sessions WHERE id = ?1", id), before);
    EXPECT_GT(recorded_seconds(), before) << "the file holds the tail all the same";
}

TEST_F(RecordingCommands, SettingsDecideDeviceSystemAudioAndOverlay) {
    fake->add_input("USB Mic", {16000, 1, SampleFormat::F32});
    exec("UPDATE settings SET value = 'USB Mic' WHERE key = 'input_device'");
    // TRUE in capitals does not switch the option on: a single stream is built below. The same
    // goes for the 1 in the next setting, after which no window is shown.
    exec("UPDATE settings SET value = 'TRUE' WHERE key = 'record_system_audio'");
    exec("UPDATE settings SET value = '1' WHERE key = 'show_recorder_on_start'");
    exec("UPDATE settings SET value = 'false' WHERE key = 'auto_transcribe'");
    exec("UPDATE settings SET value = '12h' WHERE key = 'time_format'");
    const auto id = call("start_recording").value["session_id"].get<std::int64_t>();
    // For example "Recording May 01, 2024 02:03 PM".
    EXPECT_TRUE(std::regex_match(value<std::string>("SELECT title FROM sessions WHERE id = ?1", id),
                                 std::regex(R"(Recording [A-Z][a-z]{2} \d\d, \d{4} \d\d:\d\d (AM|PM))")));
    playing("USB Mic");
    EXPECT_EQ(fake->streams_built(), 1u) << "no loopback stream";
    EXPECT_TRUE(app->window_ops().empty());
    ASSERT_TRUE(call("stop_recording").ok);
    EXPECT_EQ(status_of(id), "completed");
    ASSERT_TRUE(app->wait_for_event("recording-status", 1, std::chrono::seconds(10)));
    // The idle record marks the end of the status task. Waiting for it gives a transcription time
    // to show up in the log, so that its absence below means something.
    ASSERT_TRUE(wait_until([&] { return json_text(app->events_named("recording-status").back().payload) == kIdle; }));
    EXPECT_FALSE(log.contains("Auto-transcribing"));

    // An overlay already on screen is left alone.
    ASSERT_TRUE(app->show_window("overlay").has_value());
    exec("UPDATE settings SET value = 'true' WHERE key = 'show_recorder_on_start'");
    // Left running on purpose, as TearDown() cancels it.
    ASSERT_TRUE(call("start_recording").ok);
    EXPECT_THAT(app->window_ops(), ElementsAre(test::WindowOp{"show", "overlay"}));
}

TEST_F(RecordingCommands, AStopThatTimesOutKeepsTheRecordingForRecovery) {
    (*state->recorder.lock())->set_stop_wait(std::chrono::milliseconds(200));
    const auto id = call("start_recording").value["session_id"].get<std::int64_t>();
    const auto file = recordings() / value<std::string>("SELECT audio_file_path FROM sessions WHERE id = ?1", id);
    auto mic = playing("Mic");
    // Holds the recorder's thread in the stream's pause, so the stop gives up after its 200 ms.
    mic->hold_pause();

    auto stopped = call("stop_recording");
    ASSERT_TRUE(stopped.ok) << stopped.error();
    // The command answered ok, but the thread is not done with the file, so the row is not
    // completed and no event is sent.
    EXPECT_EQ(status_of(id), "recording");
    EXPECT_TRUE(app->events_named("session-changed").empty());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(log.contains("Timeout waiting for recording to stop"));
    EXPECT_EQ(call("start_recording").error(), "Already recording");

    ASSERT_TRUE(wait_until([&] { return mic->pause_blocked(); }));
    mic->release_pause();
    ASSERT_TRUE(wait_until([&] { return !recorder_active(); }));
    // No sound was delivered, so the finished file is the header alone.
    EXPECT_EQ(test::read_recording(file).bytes.size(), 44u);
    EXPECT_FALSE(log.contains("Auto-transcribing"));
}

// A recording that ends after the start answered (its microphone gone for
// good, its file unable to grow) is completed as a stop would complete it: the
// row's duration is what the file holds, and the pages hear it has ended.
// Both sources deliver: with live system audio the mixer keeps the microphone
// back (up to a quarter second) until the other channel has the same span.
TEST_F(RecordingCommands, ARecordingThatEndsByItselfIsCompletedWithWhatItsFileHolds) {
    exec("UPDATE settings SET value = 'false' WHERE key = 'auto_transcribe'");
    using Deliver = std::function<void(float)>;
    struct Case {
        const char* name;
        std::uint64_t file_limit;
        // A plain function pointer is enough, because the lambdas below capture nothing and are
        // handed what they need.
        void (*end)(test::FakeAudioDevices& fake, test::FakeStream& mic, const Deliver& pass);
    };
    // In the second case the limit is 9600 bytes: the first pass takes 6400, and a second would
    // bring it to 12800.
    const Case cases[] = {
        {"microphone gone", audio::kMaxWavDataBytes,
         [](test::FakeAudioDevices& fake, test::FakeStream& mic, const Deliver&) {
             fake.device("Mic").build_error = "Connection refused";
             mic.report_error("Connection terminated");
         }},
        // Room for one pass and a half: the second pass is refused whole.
        {"file full", 1600 * 4 * 3 / 2,
         [](test::FakeAudioDevices&, test::FakeStream&, const Deliver& pass) { pass(0.5f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The microphone case leaves this error set, and the case after it needs a working
        // microphone.
        fake->device("Mic").build_error.reset();
        (*state->recorder.lock())->set_file_limit(c.file_limit);
        const auto id = call("start_recording").value["session_id"].get<std::int64_t>();
        const auto file = recordings() / value<std::string>("SELECT audio_file_path FROM sessions WHERE id = ?1", id);
        auto mic = playing("Mic");
        auto speakers = playing("Speakers");
        const Deliver pass = [&](float level) {
            mic->deliver(std::vector<float>(1600, level));
            speakers->deliver(std::vector<float>(1600, 0.0f));
        };
        pass(0.25f);
        ASSERT_TRUE(wait_until([&] { return recorded_seconds() == 0.1; }));
        c.end(*fake, *mic, pass);

        // In the microphone case the recorder first spends several seconds trying to open the
        // stream again, hence the long wait.
        ASSERT_TRUE(wait_until([&] { return status_of(id) == "completed"; }, std::chrono::seconds(15)));
        const auto audio = test::read_recording(file);
        EXPECT_EQ(audio.u32_at(40), audio.bytes.size() - 44);
        // The file may be longer than one pass: in the microphone case, silence for the time of
        // the attempts follows. In the other case it ends here, at 0.1 s.
        ASSERT_GE(audio.left.size(), 1600u);
        for (std::size_t i = 0; i < 1600; ++i) ASSERT_EQ(audio.left[i], audio::to_pcm16(0.25f)) << i;
        EXPECT_EQ(value<double>("SELECT duration_seconds FROM sessions WHERE id = ?1", id),
                  static_cast<double>(audio.left.size()) / 16000.0);
        // Looks for the id anywhere in the list, because events of the earlier case are still in
        // it.
        EXPECT_THAT(event_texts("session-changed"), ::testing::Contains(std::to_string(id)));
        ASSERT_TRUE(wait_until([&] { return event_texts("recording-status").back() == kIdle; }));
        EXPECT_EQ(app->tray_text(), "Start Recording");
        EXPECT_TRUE(log.contains(std::format("Recording of session {} ended without a stop", id)));
        EXPECT_EQ(call("get_recording_status").value["is_recording"], false);
        // The ended recording has already been taken and completed, so a stop finds nothing to act
        // on.
        EXPECT_EQ(call("stop_recording").error(), "Not recording");
    }
}

TEST_F(RecordingCommands, APoisonedRecorderLockIsReported) {
    test::poison(state->recorder);
    // The status command is on the list too: it merely reads, yet gets the same error as the
    // commands that change something.
    for (const char* command : {"start_recording", "stop_recording", "pause_recording", "resume_recording",
                                "cancel_recording", "get_recording_status"})
        EXPECT_EQ(call(command).error(), "poisoned lock: another task failed inside") << command;
    EXPECT_EQ(sessions(), 0);
}

TEST(RecordingNames, FileNameTitleAndCreationTime) {
    // The value is copied because a later setenv may invalidate what getenv points to. The pointer
    // itself is kept for its null check, so that a TZ that was not set is removed again at the end
    // instead of being left empty.
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    using namespace std::chrono;
    // A fixed moment in UTC; with TZ set to UTC as well, the local times below show the same hour.
    const auto start = sys_days{2024y / May / 1} + 14h + 3min + 27s;
    EXPECT_EQ(audio::recording_file_stem(start), "recording_2024-05-01T14-03-27");
    EXPECT_EQ(audio::recording_title(start, false), "Recording 01 May 2024 14:03");
    EXPECT_EQ(audio::recording_title(start, true), "Recording May 01, 2024 02:03 PM");
    // The hour after midnight is written as 12 and not as 00.
    EXPECT_EQ(audio::recording_title(sys_days{2024y / January / 9} + 0h + 5min, true), "Recording Jan 09, 2024 12:05 AM");
    // The fraction takes the fewest digits out of 0, 3, 6 and 9 that lose nothing: 120 ms needs
    // three, 123456 us six, 5 ns nine and a whole second none.
    EXPECT_EQ(db::local_rfc3339(start + 120ms), "2024-05-01T14:03:27.120+00:00");
    EXPECT_EQ(db::local_rfc3339(start + 123456us), "2024-05-01T14:03:27.123456+00:00");
    EXPECT_EQ(db::local_rfc3339(start + 5ns), "2024-05-01T14:03:27.000000005+00:00");
    EXPECT_EQ(db::local_rfc3339(start), "2024-05-01T14:03:27+00:00");
    // The time zone belongs to the whole process, so tests that run later would otherwise see UTC.
    previous ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
}
