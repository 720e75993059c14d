/*
 * Settles the sessions an earlier process left unfinished, in two passes over the database.
 * Interrupted transcriptions are failed by a single call; interrupted recordings are listed and
 * then handled one at a time, the file first and the row second, so a row is completed only with a
 * duration that was read from its mended file. A failure of the first pass does not hold back the
 * second.
 */
#include "app/crash_recovery.hpp"

#include "audio/recording_files.hpp"
#include "audio/wav/repair.hpp"
#include "db/sessions.hpp"
#include "logging/log.hpp"

namespace quorvane::app {
namespace {

constexpr std::string_view kTarget = "quorvane_lib";

// The duration that the mended file holds, or why there is none.
TextResult<double> mend_recording(const std::filesystem::path& data_dir, const std::optional<std::string>& name) {
    if (!name) return fail_text("no recording file");
    auto path = audio::recording_path(data_dir, *name);
    if (!path) return fail_text(std::move(path.error()));
    // With the error_code overload a path that cannot be examined gives false instead of throwing,
    // so it is reported as missing too.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) return fail_text("the recording file is missing");
    return audio::repair_wav_lengths(*path).transform([](const audio::RepairedWav& wav) {
        return wav.duration_seconds();
    });
}

void log_failure(std::string_view what, const std::string& text) {
    logging::error(kTarget, "Crash recovery: {}: {}", what, text);
}

}  // namespace

void recover_interrupted_sessions(db::Database& db, const std::filesystem::path& data_dir) {
    auto failed = db::fail_interrupted_transcriptions(db);
    if (!failed) log_failure("marking interrupted transcriptions", failed.error());
    else if (*failed > 0) logging::warn(kTarget, "Marked {} interrupted transcription(s) as failed", *failed);

    auto left = db::list_interrupted_recordings(db);
    // Without the list there is nothing to go through, so the function ends here; the caller gets
    // no sign of it beyond the log.
    if (!left) return log_failure("listing interrupted recordings", left.error());

    for (const auto& session : *left) {
        auto duration = mend_recording(data_dir, session.audio_file_path);
        TextResult<void> stored;
        if (duration) {
            // The bool that complete_recording yields is dropped so that both branches leave the
            // same TextResult<void> in `stored`, checked once below.
            stored = db::complete_recording(db, session.id, *duration).transform([](bool) {});
            if (stored)
                logging::warn(kTarget, "Recovered interrupted recording of session {}: {:.1f} s kept", session.id,
                              *duration);
        } else {
            stored = db::mark_failed(db, session.id);
            if (stored)
                logging::warn(kTarget, "Interrupted recording of session {} could not be recovered: {}", session.id,
                              duration.error());
        }
        // A failed update is logged and the loop moves on, so one bad row does not keep the others
        // from being settled.
        if (!stored) log_failure("updating an interrupted recording", stored.error());
    }
}

}  // namespace quorvane::app
