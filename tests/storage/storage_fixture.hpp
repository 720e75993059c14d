/*
 * Opening and migrating turn a failed result into an exception, so a broken setup ends the test
 * before its body runs. The fixture builds on them, and its SQL helpers throw in the same way,
 * which lets a test use their return values without checking each one.
 */
#pragma once
// A real database file, migrated, in a folder of its own.
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/database.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::test {

inline db::Database open_database(const std::filesystem::path& dir) {
    auto db = db::Database::open(dir);
    if (!db) throw std::runtime_error(db.error().text());
    return std::move(*db);
}

inline db::Database open_migrated(const std::filesystem::path& dir) {
    auto db = open_database(dir);
    if (auto r = db::run_migrations(db); !r) throw std::runtime_error(r.error().text());
    return db;
}

class StorageTest : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below dir: members are built in order and destroyed in reverse, so the folder
    // exists before the file is opened and is removed after the database.
    db::Database db = open_migrated(dir.path());

    // Runs a statement that must succeed; returns the last inserted row id.
    template <class... P>
    std::int64_t exec(std::string_view sql, const P&... params) {
        auto r = db.execute(sql, params...);
        if (!r) throw std::runtime_error(r.error());
        return db.last_insert_rowid();
    }

    std::int64_t add_session(std::string_view title = "Recording", std::string_view created_at = "2026-01-01 10:00:00") {
        return exec("INSERT INTO sessions (title, created_at) VALUES (?1, ?2)", title, created_at);
    }

    template <class T, class... P>
    T value(std::string_view sql, const P&... params) {
        auto r = db.query_value<T>(sql, params...);
        if (!r) throw std::runtime_error(r.error());
        return *r;
    }
};

}  // namespace quorvane::test
