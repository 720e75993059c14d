/*
 * Builds an application state on a migrated and seeded database in a temporary folder, and hands
 * that state to a headless app handle. A test sends commands by name through the handle and checks
 * or prepares rows through SQL helpers that lock the state's own database. The fixture's members
 * are initialised in declaration order and each needs the one above it: folder, data path, state,
 * handle. Moving one of them would make it read an object that does not exist yet.
 */
#pragma once
// A headless application on a real database in a temporary data folder.
#include <gtest/gtest.h>

#include <stdexcept>

#include "api/launch.hpp"
#include "app/app_state.hpp"
#include "db/models.hpp"
#include "db/settings.hpp"
#include "db/templates.hpp"
#include "support/command_call.hpp"
#include "support/headless_app_handle.hpp"
#include "support/poison.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::test {

inline std::shared_ptr<AppState> make_state(const std::filesystem::path& data_dir) {
    auto db = db::Database::open(data_dir);
    if (!db) throw std::runtime_error(db.error().text());
    // The steps run in list order and the first error throws, so the seeds run only after the
    // migrations have succeeded and a test body does not start on a half-built database.
    for (auto step : {db::run_migrations, db::seed_default_settings, db::seed_default_templates,
                      db::seed_model_registry})
        if (auto r = step(*db); !r) throw std::runtime_error(r.error().text());
    return std::make_shared<AppState>(std::move(*db), api::api_control());
}

class AppTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path data = dir.path() / "com.quorvane.app";
    std::shared_ptr<AppState> state = make_state(data);
    // The state is attached before the handle is stored, so a test body finds it already managed.
    std::shared_ptr<test::HeadlessAppHandle> app = [this] {
        auto h = std::make_shared<test::HeadlessAppHandle>(data);
        h->set_state(state);
        return h;
    }();

    CommandReply call(std::string_view name, Json args = Json::object()) {
        return call_command(app, name, core::InvokePayload(std::move(args)));
    }

    // Runs a statement on the state's connection; returns the last inserted row id.
    template <class... P>
    std::int64_t exec(std::string_view sql, const P&... params) {
        // The lock is held until the row id has been read. Released earlier, another thread could
        // insert on the same connection and its id would be returned instead.
        auto db = state->db.lock();
        auto r = (*db)->execute(sql, params...);
        if (!r) throw std::runtime_error(r.error());
        return (*db)->last_insert_rowid();
    }

    template <class T, class... P>
    T value(std::string_view sql, const P&... params) {
        auto db = state->db.lock();
        auto r = (*db)->template query_value<T>(sql, params...);
        if (!r) throw std::runtime_error(r.error());
        return *r;
    }

    // By default the row is a completed session without an audio file; a test passes a path or
    // another status only when it matters.
    std::int64_t add_session(std::string_view title, std::string_view created_at,
                             std::optional<std::string> audio = std::nullopt, std::string_view status = "completed") {
        return exec("INSERT INTO sessions (title, status, created_at, audio_file_path) VALUES (?1, ?2, ?3, ?4)", title,
                    status, created_at, audio);
    }

    // Marks the database lock the way a failing task does.
    void poison_db() {
        poison(state->db);
        ASSERT_TRUE(state->db.is_poisoned());
    }
};

}  // namespace quorvane::test
