/*
 * Opens SQLite connections with fixed settings and turns SQLite's result codes into values or
 * error texts. A connection prepares statements; a statement resets and binds, then steps, and the
 * columns of each row are read with strict type checks in place of SQLite's silent conversions.
 * Transaction guards and cached statements point into the connection that made them, so they must
 * be gone before it closes.
 */
#include "db/database.hpp"

#include <chrono>
#include <limits>
#include <thread>

#include "db/commit_signal.hpp"
#include "platform/private_files.hpp"
#include "utf8.hpp"

namespace quorvane::db {

namespace fs = std::filesystem;

namespace {

// SQLite's own busy timeout sleeps 1, 2, 5, 10 … 100 ms between tries, so a
// write lock held for 3 ms costs the waiter 8, and one held for 9 costs 18:
// the whole answer time of every API request waiting on a token round. Short
// holds are the common case, so the first 10 ms are tried every quarter of a
// millisecond, then every 5 ms, up to the same limit in all.
int wait_for_lock(void*, int tries) {
    using namespace std::chrono;
    constexpr int kQuickTries = 40;
    constexpr microseconds kQuick{250};
    constexpr microseconds kSlow{5000};
    // `asked` adds up the sleeps requested so far, not the time passed, so real waits run a little
    // longer. At `tries` 40 it is 40 × 250 µs = 10 ms; at 1038 it reaches 10 + 998 × 5 = 5000 ms
    // and the handler returns 0, on which SQLite stops waiting and reports the database as busy.
    const auto asked = tries < kQuickTries ? kQuick * tries : kQuick * kQuickTries + kSlow * (tries - kQuickTries);
    if (asked >= milliseconds(kBusyTimeoutMs)) return 0;
    std::this_thread::sleep_for(tries < kQuickTries ? kQuick : kSlow);
    return 1;
}

}  // namespace

std::string_view storage_class_name(int sqlite_type) {
    switch (sqlite_type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// ---- Row ------------------------------------------------------------------

std::string Row::type_error(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return std::format("Invalid column type {} at index: {}, name: {}",
                       storage_class_name(sqlite3_column_type(stmt_, index)), index, name ? name : "");
}

TextResult<std::int64_t> Row::read_int64(int index) const {
    // SQLite would convert other types here, NULL to 0 for one, so the stored type is checked
    // before the value is fetched.
    if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return fail_text(type_error(index));
    return sqlite3_column_int64(stmt_, index);
}

TextResult<std::int32_t> Row::read_int32(int index) const {
    auto wide = read_int64(index);
    if (!wide) return fail_text(std::move(wide.error()));
    // Both ends are accepted: 2147483647 passes, 2147483648 fails instead of wrapping to a
    // negative number.
    if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max())
        return fail_text(std::format("Integer {} out of range at index {}", *wide, index));
    return static_cast<std::int32_t>(*wide);
}

TextResult<double> Row::read_real(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_FLOAT: return sqlite3_column_double(stmt_, index);
        case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(stmt_, index));
        default: return fail_text(type_error(index));
    }
}

TextResult<std::string> Row::read_text(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return fail_text(type_error(index));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    // Asked for after the text call, the byte count is that of the UTF-8 form and keeps what
    // follows an embedded NUL. The copy is needed because SQLite's buffer does not outlast the
    // next step.
    std::string text(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    if (!is_valid_utf8(text)) {
        const char* name = sqlite3_column_name(stmt_, index);
        return fail_text(std::format("Invalid UTF-8 text at index: {}, name: {}", index, name ? name : ""));
    }
    return text;
}

// ---- Statement ------------------------------------------------------------

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

std::string Statement::error_message() const { return sqlite3_errmsg(db_); }

TextResult<void> Statement::begin_binding(int given) {
    const int needed = parameter_count();
    if (given != needed)
        return fail_text(std::format("Wrong number of parameters passed to query. Got {}, needed {}", given, needed));
    // SQLite refuses to bind to a statement that is part-way through its rows, so the reset comes
    // first.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return {};
}

int Statement::bind_int(int index, std::int64_t value) { return sqlite3_bind_int64(stmt_, index, value); }
int Statement::bind_real(int index, double value) { return sqlite3_bind_double(stmt_, index, value); }
int Statement::bind_text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's view may end before the
    // statement runs.
    return sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
int Statement::bind_null(int index) { return sqlite3_bind_null(stmt_, index); }

TextResult<bool> Statement::step() {
    switch (sqlite3_step(stmt_)) {
        case SQLITE_ROW: return true;
        case SQLITE_DONE: return false;
        default: {
            // Copied before the reset, since the text belongs to the connection and later calls
            // can replace it.
            auto message = error_message();
            sqlite3_reset(stmt_);
            return fail_text(std::move(message));
        }
    }
}

TextResult<int> Statement::run() {
    for (;;) {
        auto has_row = step();
        if (!has_row) return fail_text(std::move(has_row.error()));
        if (!*has_row) break;
    }
    // SQLite counts the latest finished INSERT, UPDATE or DELETE on the connection; after any
    // other statement this is still the number from an earlier one.
    return sqlite3_changes(db_);
}

// ---- Database -------------------------------------------------------------

Result<Database> Database::open(const fs::path& data_dir) {
    if (auto ec = platform::create_private_folder(data_dir)) return fail(AppError::io(ec));
    const fs::path file = data_dir / kDatabaseFileName;
    // SQLite takes the path as a C string, which would end at the first NUL and name a different
    // file.
    const std::string& name = file.native();
    if (name.find('\0') != std::string::npos)
        return fail(AppError::database("the database path contains a NUL character"));
    // SQLite gives a new file (and its -wal and -shm companions, which copy the
    // database file's mode) the process's default mode; making the file first
    // keeps it owner-only.
    platform::create_private_file(file);

    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle that carries the message and must be closed;
        // it is null when SQLite could not allocate one.
        std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        return fail(AppError::database(std::move(message)));
    }
    Database db(handle);
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_handler(handle, wait_for_lock, nullptr);
    // The pragma answers with the mode in force, which stays the old one where
    // the file system cannot hold the log.
    auto mode = db.query_value<std::string>("PRAGMA journal_mode=WAL;");
    if (!mode) return fail(AppError::database(std::move(mode.error())));
    if (auto r = db.execute_batch("PRAGMA foreign_keys=ON;"); !r) return fail(AppError::database(std::move(r.error())));
    // Any other mode marks the commit count incomplete for the rest of the process. The hook sits
    // on the SQLite handle, so moving the Database keeps it.
    watch_commits(handle, *mode == "wal");
    return db;
}

void Database::close() {
    cache_.reset();  // finalized first, so the connection closes at once
    // Null, as after a move, does nothing. If a Statement from `prepare` is still alive, SQLite
    // puts off the real close until that is finalized.
    sqlite3_close_v2(db_);
}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Database::~Database() { close(); }

fs::path Database::data_dir() const {
    const char* file = sqlite3_db_filename(db_, "main");
    return fs::path(file != nullptr ? file : "").parent_path();
}

// Keyed by the exact SQL text and kept until the connection closes, so values belong in
// parameters, not in the text. Map nodes stay put, which keeps the returned pointer valid as
// entries are added. Two holders of the same text would share one statement, so drop the first
// before asking again.
TextResult<CachedStatement> Database::prepare_cached(std::string_view sql) {
    if (!cache_) cache_ = std::make_unique<std::map<std::string, Statement, std::less<>>>();
    auto it = cache_->find(sql);
    if (it == cache_->end()) {
        auto stmt = prepare(sql);
        if (!stmt) return fail_text(std::move(stmt.error()));
        it = cache_->emplace(std::string(sql), std::move(*stmt)).first;
    }
    return CachedStatement(&it->second);
}

std::string Database::error_message() const { return sqlite3_errmsg(db_); }

TextResult<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed because the view need not end in NUL. Only the first statement in `sql`
    // is compiled.
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail_text(error_message());
    }
    // Empty or comment-only SQL prepares without an error but gives no statement.
    if (stmt == nullptr) return fail_text("the statement holds no SQL");
    return Statement(db_, stmt);
}

TextResult<void> Database::execute_batch(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = message ? message : error_message();
        sqlite3_free(message);
        return fail_text(std::move(error));
    }
    return {};
}

// SQLite refuses a BEGIN inside an open transaction; no guard is made then, so the outer one is
// left untouched.
TextResult<Transaction> Database::transaction() {
    if (auto r = execute_batch("BEGIN DEFERRED"); !r) return fail_text(std::move(r.error()));
    return Transaction(db_);
}

TextResult<Transaction> Database::write_transaction() {
    if (auto r = execute_batch("BEGIN IMMEDIATE"); !r) return fail_text(std::move(r.error()));
    return Transaction(db_);
}

// ---- Transaction ----------------------------------------------------------

Transaction::~Transaction() {
    // Some errors make SQLite roll back by itself; the autocommit check then avoids a second
    // ROLLBACK.
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

TextResult<void> Transaction::commit() {
    if (db_ == nullptr) return fail_text("the transaction has already ended");
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail_text(sqlite3_errmsg(db_));
    // Cleared only on success: after a failed COMMIT the guard can try again, or roll back when
    // dropped.
    db_ = nullptr;
    return {};
}

// The setting is per connection and not stored in the file; SQLite rejects the change inside a
// transaction.
TextResult<void> relax_commit_sync(Database& db) { return db.execute_batch("PRAGMA synchronous=NORMAL;"); }

}  // namespace quorvane::db
