#pragma once
// The recording routines behind the page commands, the tray toggle and the
// local API's recording routes, and the two background tasks of a recording.
//
// Locks: `recorder` and `db` are never held together. A start claims the
// recorder before anything else, so two starts cannot both get past the
// "Already recording" check, and a start that fails leaves no session row
// behind. The recorder keeps its session's id, so a stop or cancel acts on
// that session and no other.
#include <cstdint>

#include "audio/recording_status.hpp"
#include "core/app_handle.hpp"

namespace quorvane::commands {

// Reads the settings, creates the session row and the recording file, starts
// the recorder and its status task, shows the overlay and sets the tray text.
TextResult<audio::RecordingStatus> start_recording_core(const core::AppHandlePtr& app, AppState& state);

// Stops the recorder (waiting for its thread), completes the session with its
// duration, announces it and starts the post-recording task when
// `auto_transcribe` allows. A recorder thread that does not finish in time
// leaves its file open: the session then stays "recording" for the start-up
// recovery, untouched and untranscribed.
TextResult<audio::RecordingStatus> stop_recording_core(const core::AppHandlePtr& app, AppState& state);

TextResult<void> pause_recording_core(AppState& state);
TextResult<void> resume_recording_core(AppState& state);

// Stops the recorder and discards the recording: its file and its session row.
TextResult<audio::RecordingStatus> cancel_recording_core(const core::AppHandlePtr& app, AppState& state);

// The recorder's state, without a session id.
TextResult<audio::RecordingStatus> recording_status_core(AppState& state);

// Emits "recording-status" every 100 ms while the recorder holds this
// session's recording, then one idle record; runs as a task of its own.
void spawn_recording_status_task(const core::AppHandlePtr& app, std::int64_t session_id);

// Transcribes the stopped session and, when the settings allow, summarises it;
// runs as a task of its own and reports only to the log and by events.
void spawn_post_recording_task(const core::AppHandlePtr& app, std::int64_t session_id);

}  // namespace quorvane::commands
