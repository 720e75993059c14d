// A session's recording for the session view: where it lies, and removing it
// while the session keeps its transcript and summaries.
#include <filesystem>
#include <format>

#include "app/app_state.hpp"
#include "audio/recording_files.hpp"
#include "commands/data_dir.hpp"
#include "commands/registry.hpp"
#include "db/sessions.hpp"
#include "logging/log.hpp"
#include "utf8.hpp"

namespace quorvane::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "quorvane_lib::commands::session_audio";

TextResult<std::optional<std::string>> stored_audio_name(AppState& state, std::int64_t session_id) {
    auto db = state.db.lock();
    if (!db) return fail_text(db.error());
    auto name = db::query_session_audio_path(**db, session_id);
    if (!name) return fail_text(std::format("Session not found: {}", name.error()));
    return std::move(*name);
}

// The recording's path when the stored name is one of ours; a name that would
// leave the recordings folder is treated as no file at all.
std::optional<fs::path> safe_recording_path(const fs::path& data_dir, std::int64_t session_id,
                                            const std::string& name) {
    auto path = audio::recording_path(data_dir, name);
    if (!path) {
        logging::warn(kTarget, "Session {}: {}", session_id, path.error());
        return std::nullopt;
    }
    return std::move(*path);
}

bool exists_on_disk(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

TextResult<std::optional<std::string>> get_session_audio_path(const core::AppHandlePtr& app, AppState& state,
                                                              std::int64_t session_id) {
    auto name = stored_audio_name(state, session_id);
    if (!name) return fail_text(std::move(name.error()));
    if (!*name) return std::optional<std::string>{};
    auto dir = resolve_data_dir(*app);
    if (!dir) return fail_text(std::move(dir.error()));
    auto path = safe_recording_path(*dir, session_id, **name);
    if (!path || !exists_on_disk(*path)) return std::optional<std::string>{};
    auto text = path->string();
    if (!is_valid_utf8(text)) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(text));
}

// Refused while the session is recording (the file is being written) or being
// transcribed (the file is being read). The database stays locked from the
// check to the cleared name, so neither can begin in between.
TextResult<void> delete_session_audio(const core::AppHandlePtr& app, AppState& state, std::int64_t session_id) {
    auto dir = resolve_data_dir(*app);
    {
        auto db = state.db.lock();
        if (!db) return fail_text(db.error());
        if (auto free = db::refuse_while_in_use(**db, session_id, true); !free) return free;
        auto name = db::query_session_audio_path(**db, session_id);
        if (!name) return fail_text(std::format("Session not found: {}", name.error()));
        if (*name) {
            if (!dir) return fail_text(std::move(dir.error()));
            auto path = safe_recording_path(*dir, session_id, **name);
            if (path && exists_on_disk(*path)) {
                std::error_code ec;
                fs::remove(*path, ec);
                if (ec) return fail_text(std::format("Failed to delete audio file: {}", AppError::io(ec).message()));
            }
            if (auto cleared = db::clear_session_audio(**db, session_id); !cleared)
                return fail_text(std::move(cleared.error()));
        }
    }
    app->emit("session-changed", session_id);
    return {};
}

}  // namespace

void add_session_audio_commands(core::CommandTable& table) {
    table.add("get_session_audio_path", {"sessionId"}, get_session_audio_path);
    table.add("delete_session_audio", {"sessionId"}, delete_session_audio);
}

}  // namespace quorvane::commands
