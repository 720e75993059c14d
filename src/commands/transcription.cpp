// Transcription of stored sessions: the shared routine and the two commands.
#include "commands/transcription.hpp"

#include <chrono>
#include <filesystem>
#include <format>
#include <span>
#include <system_error>

#include "app/app_state.hpp"
#include "audio/recording_files.hpp"
#include "commands/data_dir.hpp"
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "db/models.hpp"
#include "db/sessions.hpp"
#include "db/settings.hpp"
#include "json.hpp"
#include "logging/log.hpp"
#include "transcription/job.hpp"

namespace quorvane::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "quorvane_lib::commands::transcription";
// Recognition time per audio time assumed until a session has been timed.
constexpr double kDefaultRealtimeFactor = 0.3;

void emit_session_changed(const core::AppHandlePtr& app, std::int64_t session_id) {
    app->emit("session-changed", Json(session_id));
}

// Reads what the run needs and marks the session "transcribing".
TextResult<transcription::TranscriptionJobInput> prepare_run(const core::AppHandlePtr& app, db::Database& db,
                                                             std::int64_t session_id) {
    // A recording's file has no length in its header until the stop.
    if (auto free = db::refuse_while_in_use(db, session_id); !free) return std::unexpected(std::move(free.error()));
    auto name = db::query_session_recording_name(db, session_id);
    if (!name) return fail_text("Session not found: " + name.error());

    // The lookup has two layers: an outer error means the query failed, while an empty value
    // inside a successful result means no model is selected, which gets its own text.
    auto model = db::get_selected_model(db, db::kTranscriptionType);
    if (!model) return fail_text(model.error().text());
    if (!*model) return fail_text("No transcription model selected. Please download one in Settings.");
    const auto& file_path = (*model)->file_path;
    // Checked before the path is joined to the models folder below, because the `/` of fs::path
    // drops its left side when the right side is absolute. A model stored without a path gets the
    // same text.
    if (!file_path || !stays_inside_models(*file_path)) return fail_text("Transcription model file not found on disk");

    auto data_dir = resolve_data_dir(*app);
    if (!data_dir) return fail_text(std::move(data_dir.error()));
    // The recording is removed after a successful run: its stored name must
    // not lead outside the recordings folder.
    auto wav_path = audio::recording_path(*data_dir, *name);
    if (!wav_path) return fail_text(std::move(wav_path.error()));

    transcription::TranscriptionJobInput input{
        .model_path = *data_dir / kModelsFolder / *file_path,
        .wav_path = std::move(*wav_path),
        .language = model_language((*model)->metadata),
    };
    // The status changes last, after each check that can fail, so an error from this function
    // leaves the session's status as it was and the caller has no "transcribing" mark to undo.
    if (auto marked = db::mark_transcribing(db, session_id); !marked) return fail_text(std::move(marked.error()));
    return input;
}

// Tells the pages how long recognition should take, when the session has a duration.
TextResult<void> send_estimate(const core::AppHandlePtr& app, db::Database& db, std::int64_t session_id) {
    auto duration = db::get_session_duration(db, session_id);
    if (!duration) return fail_text(duration.error().text());
    if (!*duration) return {};
    auto factor = db::average_realtime_factor(db);
    if (!factor) return fail_text(factor.error().text());

    Json estimate = Json::object();
    estimate["session_id"] = session_id;
    // The duration is in seconds, so it is scaled to milliseconds before the factor applies: a 60
    // second session with no timed history gives 60 * 1000 * 0.3 = 18000 ms, and based_on_history
    // is then false.
    estimate["estimate_ms"] = json_f64(**duration * 1000.0 * factor->value_or(kDefaultRealtimeFactor));
    estimate["based_on_history"] = factor->has_value();
    app->emit("transcription-estimate", estimate);
    return {};
}

// After a failure while the session shows "transcribing": it must not stay so.
void mark_failed(const core::AppHandlePtr& app, db::Database& db, std::int64_t session_id) {
    // The event follows only a status that was really stored. A failed update is logged and not
    // returned, so the caller can still report the error that brought it here.
    if (auto marked = db::mark_failed(db, session_id); !marked) {
        logging::warn(kTarget, "Failed to mark session {} as failed: {}", session_id, marked.error());
        return;
    }
    emit_session_changed(app, session_id);
}

// Removes the recording when the user does not keep audio files. Only a
// failure to store the cleared name is an error; a failed removal is logged.
TextResult<void> clean_up_audio(db::Database& db, std::int64_t session_id, const fs::path& wav_path) {
    auto keep = db::get_setting_value(db, db::setting::kKeepAudioFiles);
    if (!keep) return fail_text(keep.error().text());
    if (db::flag_is_on(*keep, true)) return {};

    std::error_code ec;
    // fs::remove returns false without setting an error code when the file does not exist. Filling
    // in the code here sends a missing file down the same warning path as a failed removal.
    if (!fs::remove(wav_path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) {
        logging::warn(kTarget, "Failed to clean up audio file {}: {}", wav_path.string(), ec.message());
        return {};
    }
    logging::info(kTarget, "Cleaned up audio file {}", wav_path.string());
    // Reached only when this call has deleted the file, so a session whose recording could not be
    // removed keeps its stored audio name.
    if (auto r = db::clear_session_audio(db, session_id); !r)
        return fail_text(std::move(r.error()));
    return {};
}

// The recognised segments as the session's transcript rows, in order; the
// channels were mixed, so no speaker, and the engine gives no confidence.
std::vector<db::NewSegment> transcript_rows(std::span<const transcription::TranscribedSegment> segments,
                                            std::int64_t session_id) {
    std::vector<db::NewSegment> rows;
    rows.reserve(segments.size());
    for (const auto& s : segments)
        rows.push_back({.session_id = session_id,
                        .speaker_label = std::nullopt,
                        .start_time_ms = s.start_ms,
                        .end_time_ms = s.end_ms,
                        .text = s.text,
                        .confidence = std::nullopt});
    return rows;
}

// Replaces the session's transcript with the run's output and completes it.
TextResult<std::vector<db::Segment>> store_output(const core::AppHandlePtr& app, db::Database& db,
                                                  std::int64_t session_id, const transcription::PipelineOutput& output,
                                                  std::int64_t elapsed_ms, const fs::path& wav_path) {
    // Serves the steps up to and including complete_transcription, while the stored status is
    // still "transcribing" and has to be turned into a failure before the error is returned.
    auto failed_while_transcribing = [&](std::string text) {
        mark_failed(app, db, session_id);
        return fail_text(std::move(text));
    };
    // Past this point the session is "completed": the pages still hear of the change.
    auto failed_after_completion = [&](std::string text) {
        emit_session_changed(app, session_id);
        return fail_text(std::move(text));
    };

    // The rows are stored before the status changes, so a failure here cannot leave a completed
    // session without its new transcript.
    if (auto r = db::replace_segments(db, session_id, transcript_rows(output.segments, session_id)); !r)
        return failed_while_transcribing(r.error().text());
    if (auto r = db::complete_transcription(db, session_id, elapsed_ms); !r)
        return failed_while_transcribing(std::move(r.error()));

    if (auto r = db::set_session_language(db, session_id, output.language); !r)
        return failed_after_completion(std::move(r.error()));
    if (output.language) logging::info(kTarget, "Stored detected language '{}' for session {}", *output.language, session_id);

    if (auto r = clean_up_audio(db, session_id, wav_path); !r) return failed_after_completion(std::move(r.error()));
    // Sent after the language and the audio clean-up are stored, so a page that reloads the
    // session on this event finds both already in place.
    emit_session_changed(app, session_id);

    // Returns the rows as the database now holds them, not the engine's output. The change has
    // already been announced, so a failed read needs neither of the two helpers above.
    auto segments = db::list_segments(db, session_id);
    if (!segments) return fail_text(segments.error().text());
    return std::move(*segments);
}

TextResult<Json> transcribe_session(const core::AppHandlePtr& app, AppState& state, std::int64_t session_id) {
    // transform runs the conversion only on success; an error text passes through to the page
    // unchanged.
    return transcribe_session_core(app, state, session_id).transform(
        [](const std::vector<db::Segment>& segments) { return json_array_of(segments); });
}

TextResult<Json> get_transcript(AppState& state, std::int64_t session_id) {
    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    auto segments = db::list_segments(**db, session_id);
    if (!segments) return fail_text(segments.error().text());
    return json_array_of(*segments);
}

}  // namespace

// Missing, unparsable or unexpected metadata counts as "no language imposed" and never as an
// error: {"language":"en"} gives "en", while {"language":5}, {"language":"multi"} and a plain
// array all give none.
std::optional<std::string> model_language(const std::optional<std::string>& metadata) {
    if (!metadata) return std::nullopt;
    auto parsed = json_parse(*metadata);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find("language");
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    auto language = it->get<std::string>();
    if (language == "multi") return std::nullopt;
    return language;
}

TextResult<std::vector<db::Segment>> transcribe_session_core(const core::AppHandlePtr& app, AppState& state,
                                                              std::int64_t session_id) {
    // The claim is a local of this function, so it stays held until the whole run below has
    // returned and is then released on success and failure alike.
    auto claim = claim_transcription(session_id);
    if (!claim) return fail_text(std::string(kSessionTranscribingText));
    return transcribe_claimed_session(app, state, *claim);
}

TextResult<std::vector<db::Segment>> transcribe_claimed_session(const core::AppHandlePtr& app, AppState& state,
                                                                 const TranscriptionClaim& claim) {
    const std::int64_t session_id = claim.session_id();
    transcription::TranscriptionJobInput input;
    {
        // The lock ends with this block. The input is declared outside it so that the prepared
        // paths outlive the lock and no later step has to query them again.
        auto db = state.db.lock();
        if (!db) return fail_text(std::move(db.error()));
        auto prepared = prepare_run(app, **db, session_id);
        if (!prepared) return fail_text(std::move(prepared.error()));
        input = std::move(*prepared);
    }
    // prepare_run changes the status without announcing it, so the event goes out here, ahead of
    // any estimate.
    emit_session_changed(app, session_id);
    {
        auto db = state.db.lock();
        if (!db) return fail_text(std::move(db.error()));
        // A failed estimate ends the run. The session is already marked "transcribing" and no job
        // will follow to change that, hence the mark_failed.
        if (auto sent = send_estimate(app, **db, session_id); !sent) {
            mark_failed(app, **db, session_id);
            return fail_text(std::move(sent.error()));
        }
    }

    // Copied because the input is moved into the job, while store_output still needs the path for
    // the clean-up.
    const fs::path wav_path = input.wav_path;
    const auto started = std::chrono::steady_clock::now();
    // get() blocks this thread until the job has finished, which is why no database lock may be
    // held at this point. The steady clock keeps the measured time independent of changes to the
    // system time.
    auto joined = transcription::start_transcription_job(core::runtime(), std::move(input)).get();
    // The result is nested: the outer error means the task itself broke down, the inner one,
    // handled further below, that the job ran and reported a failure. Here the task's error is
    // returned even if the lock cannot be taken.
    if (!joined) {
        if (auto db = state.db.lock()) mark_failed(app, **db, session_id);
        return fail_text("Transcription task panicked: " + joined.error());
    }
    const std::int64_t elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

    // Held until the function returns, so the whole of store_output runs under this one lock and
    // must not take it again.
    auto db = state.db.lock();
    if (!db) return fail_text(std::move(db.error()));
    if (!*joined) {
        // Calls the database function directly instead of the local helper: if the status cannot
        // be stored, that error is returned in place of the transcription error, and no event is
        // sent.
        if (auto marked = db::mark_failed(**db, session_id); !marked) return fail_text(std::move(marked.error()));
        emit_session_changed(app, session_id);
        return fail_text("Transcription failed: " + joined->error().text());
    }
    return store_output(app, **db, session_id, **joined, elapsed_ms, wav_path);
}

// The key list names the argument each command expects from the page; the handlers take it as
// session_id, after the shared objects.
void add_transcription_commands(core::CommandTable& table) {
    table.add("transcribe_session", {"sessionId"}, transcribe_session);
    table.add("get_transcript", {"sessionId"}, get_transcript);
}

}  // namespace quorvane::commands
