// The first-run wizard's commands. The program neither checks nor requests
// system permissions: both always read "Unsupported".
#include "app/app_state.hpp"
#include "commands/registry.hpp"
#include "db/models.hpp"
#include "db/settings.hpp"

namespace quorvane::commands {
namespace {

Json permission_status() {
    return Json{{"microphone", "Unsupported"}, {"screen_recording", "Unsupported"}};
}

// One hold of the lock for the three reads, so they see one state.
Result<Json> get_setup_status(AppState& state) {
    auto db = state.db.lock();
    if (!db) return fail(AppError::general(db.error()));
    auto completed = db::get_setting_value(**db, db::setting::kSetupCompleted);
    if (!completed) return fail(completed.error());
    auto transcription = db::has_ready_model(**db, db::kTranscriptionType);
    if (!transcription) return fail(transcription.error());
    auto summarization = db::has_ready_model(**db, db::kSummarizationType);
    if (!summarization) return fail(summarization.error());
    return Json{{"setup_completed", db::flag_is_on(*completed, false)},
                {"has_transcription_model", *transcription},
                {"has_summarization_model", *summarization},
                {"permissions", permission_status()}};
}

Status complete_setup(const core::AppHandlePtr& app, AppState& state) {
    {
        auto db = state.db.lock();
        if (!db) return fail(AppError::general(db.error()));
        if (auto r = db::upsert_setting(**db, db::setting::kSetupCompleted, "true"); !r) return r;
    }
    // The setup page closes its own window once the main page has been told.
    (void)app->show_window(core::kMainWindow);
    (void)app->focus_window(core::kMainWindow);
    return {};
}

}  // namespace

void add_setup_commands(core::CommandTable& table) {
    table.add("get_setup_status", get_setup_status);
    table.add("complete_setup", complete_setup);
    table.add("check_permissions", []() -> TextResult<Json> { return permission_status(); });
    table.add("request_permission", {"permissionType"}, [](std::string) -> TextResult<bool> { return true; });
}

}  // namespace quorvane::commands
