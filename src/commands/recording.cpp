/*
 * Carries a recording from the claim on the recorder to a completed session. A start claims the
 * recorder, reads the settings, reserves a file, inserts the session row and only then starts the
 * recorder, undoing these steps when a later one fails. A polling task reports the status and
 * completes a recording that ended by itself; a stop goes through the same completion. That
 * completion may spawn a second task that transcribes and then summarises. The recorder and the
 * database in AppState are each locked in short scopes, and results are copied out before the
 * other is locked.
 */
#include "commands/recording.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>

#include "app/app_state.hpp"
#include "audio/recording_files.hpp"
#include "audio/recording_names.hpp"
#include "audio/wav/writer.hpp"
#include "commands/data_dir.hpp"
#include "commands/registry.hpp"
#include "commands/summary.hpp"
#include "commands/transcription.hpp"
#include "core/runtime.hpp"
#include "db/local_time.hpp"
#include "db/sessions.hpp"
#include "db/settings.hpp"
#include "db/summaries.hpp"
#include "db/templates.hpp"
#include "logging/log.hpp"
#include "platform/private_files.hpp"

namespace quorvane::commands {
namespace {

constexpr std::string_view kTarget = "quorvane_lib::commands::recording";
constexpr auto kStatusPeriod = std::chrono::milliseconds(100);

using audio::RecordingStatus;

std::string os_text(const std::error_code& error) { return error.message(); }

// A copy of what a start needs, so that the database is unlocked again before the recorder is
// touched.
struct StartSettings {
    std::string device_id;
    bool system_audio = true;
    bool show_overlay = true;
    std::filesystem::path recordings;
};

// A setting that cannot be read fails the start, while one that is merely absent gets a default:
// the device becomes "default", and both flags count as on.
TextResult<StartSettings> read_start_settings(const core::AppHandle& app, AppState& state) {
    auto db = state.db.lock();
    if (!db) return fail_text(db.error());
    StartSettings settings;
    auto device = db::get_setting_value(**db, db::setting::kInputDevice);
    if (!device) return fail_text(device.error().text());
    auto system = db::get_setting_value(**db, db::setting::kRecordSystemAudio);
    if (!system) return fail_text(system.error().text());
    auto overlay = db::get_setting_value(**db, db::setting::kShowRecorderOnStart);
    if (!overlay) return fail_text(overlay.error().text());
    settings.device_id = device->value_or("default");
    settings.system_audio = db::flag_is_on(*system, true);
    settings.show_overlay = db::flag_is_on(*overlay, true);
    auto data = resolve_data_dir(app);
    if (!data) return std::unexpected(data.error());
    settings.recordings = *data / audio::kRecordingsFolder;
    return settings;
}

TextResult<std::int64_t> insert_session(AppState& state, const std::filesystem::path& file) {
    auto db = state.db.lock();
    if (!db) return fail_text(db.error());
    // One instant serves both the title and the start time, so the two cannot disagree.
    const auto now = std::chrono::system_clock::now();
    // A failed read is treated like an absent setting: it affects only how the title is written,
    // which is no reason to refuse a recording.
    auto time_format = db::get_setting_value(**db, db::setting::kTimeFormat);
    const bool twelve_hour = db::uses_12_hour_clock(time_format ? *time_format : std::nullopt);
    // The row keeps the bare file name, without the recordings folder.
    return db::create_recording_session(**db, audio::recording_title(now, twelve_hour), file.filename().string(),
                                        db::local_rfc3339(now));
}

// Undoes a start that got as far as the session row: a failed start leaves
// neither a row in "recording" nor an empty file.
void discard_failed_start(AppState& state, std::int64_t session_id, const std::filesystem::path& file) {
    if (auto db = state.db.lock()) {
        // Only logged, because the caller still has the start's own error to return. The file is
        // removed whether or not the row could be.
        if (auto deleted = db::delete_session(**db, session_id); !deleted)
            logging::error(kTarget, "Could not remove the session of a failed start: {}", deleted.error());
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// Releases the recorder's claim unless the start went through.
class StartClaim {
public:
    explicit StartClaim(AppState& state) : state_(state) {}
    // Takes the recorder's lock itself, so it must run when the same function no longer holds that
    // lock.
    ~StartClaim() {
        if (!held_) return;
        if (auto recorder = state_.recorder.lock()) (*recorder)->release_claim();
    }
    void consumed() { held_ = false; }

private:
    AppState& state_;
    bool held_ = true;
};

// When the visibility cannot be read, nothing is done. An overlay that is already visible is left
// alone, so it does not take the focus again.
void show_overlay(core::AppHandle& app) {
    auto visible = app.is_window_visible(core::kOverlayWindow);
    if (!visible || *visible) return;
    (void)app.show_window(core::kOverlayWindow);
    (void)app.focus_window(core::kOverlayWindow);
}

// Completes the session of a recording that has ended, as a stop does.
TextResult<void> complete_stopped_session(const core::AppHandlePtr& app, AppState& state, const audio::StopOutcome& outcome,
                                    double duration) {
    // Decided under the database lock but acted on after it is released, since the spawned task
    // needs the database itself.
    bool transcribe = false;
    {
        auto db = state.db.lock();
        if (!db) return fail_text(db.error());
        bool completed = false;
        // The recorder's thread has not let go of the file. The row is not touched and `completed`
        // stays false, which also rules out a transcription of a half-written file.
        if (!outcome.finished) {
            logging::warn(kTarget, "Recording of session {} is still being written; it is left for the recovery at the next start",
                          outcome.session_id.value_or(0));
        } else if (outcome.session_id) {
            auto updated = db::complete_recording(**db, *outcome.session_id, duration);
            if (!updated) return std::unexpected(updated.error());
            // False means that no session was completed by this call; then neither the event nor
            // the transcription follows.
            completed = *updated;
            if (completed) app->emit("session-changed", Json(*outcome.session_id));
        }
        auto auto_transcribe = db::get_setting_value(**db, db::setting::kAutoTranscribe);
        if (!auto_transcribe) return fail_text(auto_transcribe.error().text());
        transcribe = completed && db::flag_is_on(*auto_transcribe, true);
    }
    // `transcribe` can be true only if the branch with a session id ran, so the dereference needs
    // no check of its own.
    if (transcribe) spawn_post_recording_task(app, *outcome.session_id);
    app->set_tray_recording_text(core::kTrayStartRecording);
    return {};
}

// A recording that ended by itself (its microphone gone for good) is
// completed like a stopped one, so nothing it captured waits for a restart.
void complete_ended_recording(const core::AppHandlePtr& app, AppState& state) {
    std::optional<audio::StopOutcome> ended;
    double duration = 0.0;
    {
        auto recorder = state.recorder.lock();
        if (!recorder) return;
        // The status task comes here whenever it finds the recorder inactive. Without an ended
        // recording to take over, the function returns below and changes nothing.
        ended = (*recorder)->take_ended();
        // Read under the same lock as the outcome, then carried out of the scope, because the
        // completion locks the database.
        if (auto recorder_state = (*recorder)->state()) duration = recorder_state->duration_seconds;
    }
    if (!ended) return;
    logging::error(kTarget, "Recording of session {} ended without a stop; keeping {:.1f} s",
                   ended->session_id.value_or(0), duration);
    if (auto completed = complete_stopped_session(app, state, *ended, duration); !completed)
        logging::error(kTarget, "Could not complete the ended recording: {}", completed.error());
}

// The handle is taken by value: the coroutine outlives the call that spawned it, and a reference
// would dangle after the first suspension.
boost::asio::awaitable<void> report_recording_status(core::AppHandlePtr app, std::int64_t session_id) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (true) {
        // Waits before the first look, so the first record goes out one period after the start,
        // which has already returned a status to its caller.
        timer.expires_after(kStatusPeriod);
        co_await timer.async_wait(boost::asio::use_awaitable);
        auto state = app->state();
        if (!state) break;
        std::optional<audio::RecorderState> recorder_state;
        {
            // The scope ends the lock before anything is emitted or completed;
            // complete_ended_recording takes the same lock again.
            auto recorder = state->recorder.lock();
            if (!recorder) break;
            recorder_state = (*recorder)->state();
        }
        if (!recorder_state || !recorder_state->active()) {
            complete_ended_recording(app, *state);
            break;
        }
        // A newer recording has its own task; this one has nothing left to report.
        if (recorder_state->session_id && recorder_state->session_id != session_id) co_return;
        RecordingStatus status = RecordingStatus::of(recorder_state);
        // The record made from the recorder's state carries no session id, so the task adds its
        // own.
        status.session_id = session_id;
        app->emit("recording-status", status.to_json());
    }
    // Reached by every break, so the pages get a closing record also when the state or the
    // recorder is out of reach.
    app->emit("recording-status", RecordingStatus::idle().to_json());
}

// These values stand when the settings are absent or cannot be read.
struct AutoSummarySettings {
    bool enabled = true;
    std::string template_slug = "general";
};

// Runs its steps one after another and stops at the first that fails or does not apply. The
// database is locked anew for each lookup and is free when the transcription and the summary are
// called.
void post_recording(const core::AppHandlePtr& app, std::int64_t session_id) {
    logging::info(kTarget, "Auto-transcribing session {}", session_id);
    auto state = app->state();
    if (!state) return;

    // Without a transcript there is nothing to summarise, so a failure ends the task. Nobody waits
    // for its result, so the pages hear of it through the event.
    if (auto transcribed = transcribe_session_core(app, *state, session_id); !transcribed) {
        logging::error(kTarget, "Auto-transcription failed for session {}: {}", session_id, transcribed.error());
        app->emit("transcription-error", Json{{"error", transcribed.error()}, {"session_id", session_id}});
        return;
    }
    logging::info(kTarget, "Auto-transcription complete for session {}", session_id);
    app->emit("transcription-complete", Json(session_id));

    AutoSummarySettings settings;
    {
        auto db = state->db.lock();
        if (!db) return logging::error(kTarget, "Failed to lock db for auto-summary: {}", db.error());
        auto enabled = db::get_setting_value(**db, db::setting::kAutoSummary);
        // More lenient than a start: a failed read counts as an absent setting, which leaves the
        // summary enabled.
        settings.enabled = db::flag_is_on(enabled ? *enabled : std::nullopt, true);
        auto slug = db::get_setting_value(**db, db::setting::kAutoSummaryTemplate);
        if (slug && *slug) settings.template_slug = **slug;
    }
    if (!settings.enabled) return;
    {
        auto db = state->db.lock();
        if (!db) return logging::error(kTarget, "Failed to lock db for has_summaries check: {}", db.error());
        auto has = db::has_summaries(**db, session_id);
        // Only a definite yes skips the summary; if the check itself fails, the task goes on.
        if (has && *has) return logging::info(kTarget, "Session {} already has summaries, skipping auto-summary", session_id);
    }
    std::int64_t template_id = 0;
    {
        auto db = state->db.lock();
        if (!db) return logging::error(kTarget, "Failed to lock db for template lookup: {}", db.error());
        auto found = db::query_template_id_by_slug(**db, settings.template_slug);
        // A failed lookup ends the task with a warning only. The transcription was already
        // announced and stands.
        if (!found)
            return logging::warn(kTarget, "Auto-summary template '{}' not found, skipping", settings.template_slug);
        template_id = *found;
    }
    logging::info(kTarget, "Auto-summarizing session {} with template '{}'", session_id, settings.template_slug);
    if (auto summarized = summarize_session(app, *state, session_id, template_id); summarized)
        logging::info(kTarget, "Auto-summary complete for session {}", session_id);
    else
        logging::error(kTarget, "Auto-summary failed for session {}: {}", session_id, summarized.error());
}

}  // namespace

TextResult<RecordingStatus> start_recording_core(const core::AppHandlePtr& app, AppState& state) {
    {
        // The lock is dropped right after the claim. The claim keeps other starts out during the
        // slower steps that follow, without blocking a status query.
        auto recorder = state.recorder.lock();
        if (!recorder) return fail_text(recorder.error());
        if (auto claimed = (*recorder)->claim(); !claimed) return fail_text(claimed.error().text());
    }
    // Created only after the claim succeeded. Made earlier, it would release the claim of another
    // start when this one is refused.
    StartClaim claim(state);

    auto settings = read_start_settings(*app, state);
    if (!settings) return std::unexpected(settings.error());
    // Recordings stay private even where the data folder was made open.
    std::error_code error = platform::create_private_folder(settings->recordings);
    // Needed for a folder that already exists. On POSIX owner_all is 0700 and replaces the old
    // bits, so 0755 becomes 0700.
    if (!error) std::filesystem::permissions(settings->recordings, std::filesystem::perms::owner_all, error);
    if (error) return fail_text(os_text(error));
    // The name is reserved on disk at once, so from here on each failure has to remove the file.
    auto file = audio::reserve_recording_file(settings->recordings,
                                              audio::recording_file_stem(std::chrono::system_clock::now()));
    if (!file) return std::unexpected(file.error());

    auto session_id = insert_session(state, *file);
    if (!session_id) {
        // There is no row yet, so only the file is undone.
        std::filesystem::remove(*file, error);
        return std::unexpected(session_id.error());
    }

    // Carries the outcome out of the scope below, because discard_failed_start locks the database
    // and the recorder must be free by then.
    Status started;
    {
        auto recorder = state.recorder.lock();
        if (!recorder) {
            started = fail(AppError::general(recorder.error()));
        } else {
            started = (*recorder)->start(settings->device_id, *file, settings->system_audio, *session_id);
            // Applies whether or not start() succeeded: once it has been called, the guard no
            // longer releases the claim. If the lock failed, this is not reached and the guard
            // still tries.
            claim.consumed();
        }
    }
    if (!started) {
        discard_failed_start(state, *session_id, *file);
        return fail_text(started.error().text());
    }

    // Spawned only after the recorder has started; a task that looked earlier could find it
    // inactive and end at once.
    spawn_recording_status_task(app, *session_id);
    if (settings->show_overlay) show_overlay(*app);
    app->set_tray_recording_text(core::kTrayStopRecording);
    RecordingStatus status;
    status.is_recording = true;
    status.session_id = *session_id;
    return status;
}

TextResult<RecordingStatus> stop_recording_core(const core::AppHandlePtr& app, AppState& state) {
    audio::StopOutcome outcome;
    double duration = 0.0;
    {
        auto recorder = state.recorder.lock();
        if (!recorder) return fail_text(recorder.error());
        // The session keeps the length as it stood when the user stopped; the
        // file may still gain the last pass and the converters' tails.
        if (auto recorder_state = (*recorder)->state()) duration = recorder_state->duration_seconds;
        // Waits for the recorder's thread with the lock held, so other users of the recorder wait
        // as well. The outcome is moved out before the database is used.
        auto stopped = (*recorder)->stop();
        if (!stopped) return fail_text(stopped.error().text());
        outcome = std::move(*stopped);
    }
    if (auto completed = complete_stopped_session(app, state, outcome, duration); !completed)
        return std::unexpected(completed.error());
    RecordingStatus status;
    // The pages get the same length that was stored with the session.
    status.duration_seconds = duration;
    return status;
}

// The recorder decides whether a pause is possible now; its refusal reaches the caller as text.
// The session row is not touched.
TextResult<void> pause_recording_core(AppState& state) {
    auto recorder = state.recorder.lock();
    if (!recorder) return fail_text(recorder.error());
    if (auto paused = (*recorder)->pause(); !paused) return fail_text(paused.error().text());
    return {};
}

// The counterpart of the pause, with the same handling of a refusal.
TextResult<void> resume_recording_core(AppState& state) {
    auto recorder = state.recorder.lock();
    if (!recorder) return fail_text(recorder.error());
    if (auto resumed = (*recorder)->resume(); !resumed) return fail_text(resumed.error().text());
    return {};
}

// Stops the recorder just as a stop does, but skips the completion, so the session is neither
// announced as changed nor transcribed.
TextResult<RecordingStatus> cancel_recording_core(const core::AppHandlePtr& app, AppState& state) {
    audio::StopOutcome outcome;
    {
        auto recorder = state.recorder.lock();
        if (!recorder) return fail_text(recorder.error());
        auto stopped = (*recorder)->stop();
        if (!stopped) return fail_text(stopped.error().text());
        outcome = std::move(*stopped);
    }

    if (!outcome.finished) {
        // The recorder thread still writes the file: keep it and its session for
        // the recovery at the next start rather than delete a file in use.
        logging::warn(kTarget, "Cancelled recording of session {} is still being written; it is left for the recovery at the next start",
                      outcome.session_id.value_or(0));
    } else {
        // A file that cannot be removed does not keep the session row from being deleted.
        std::error_code ignored;
        std::filesystem::remove(outcome.output_path, ignored);
        if (outcome.session_id) {
            // The recorder's lock ended with the block above, which keeps the two locks apart.
            auto db = state.db.lock();
            if (!db) return fail_text(db.error());
            if (auto deleted = db::delete_recording_session(**db, *outcome.session_id); !deleted)
                return std::unexpected(deleted.error());
        }
    }

    app->set_tray_recording_text(core::kTrayStartRecording);
    return RecordingStatus::idle();
}

TextResult<RecordingStatus> recording_status_core(AppState& state) {
    auto recorder = state.recorder.lock();
    if (!recorder) return fail_text(recorder.error());
    return RecordingStatus::of((*recorder)->state());
}

void spawn_recording_status_task(const core::AppHandlePtr& app, std::int64_t session_id) {
    core::runtime().spawn("recording_status_task", report_recording_status(app, session_id));
}

void spawn_post_recording_task(const core::AppHandlePtr& app, std::int64_t session_id) {
    // Captures copies of the handle and the id, because the task may run after the caller has
    // returned.
    core::runtime().spawn("post_recording_task", [app, session_id] { post_recording(app, session_id); });
}

// No argument names are listed: these commands take nothing from the page, only the app handle and
// the shared state.
void add_recording_commands(core::CommandTable& table) {
    table.add("start_recording", start_recording_core);
    table.add("stop_recording", stop_recording_core);
    table.add("pause_recording", pause_recording_core);
    table.add("resume_recording", resume_recording_core);
    table.add("cancel_recording", cancel_recording_core);
    table.add("get_recording_status", recording_status_core);
}

}  // namespace quorvane::commands
