/*
 * Exercises the SQLite layer from opening a file to copying its log, using real files in temporary
 * folders. The first tests cover file modes, the kinds of open errors and migrations, both on a
 * new file and on one holding the first schema. The fixture tests then work on a migrated database
 * and check column defaults, foreign keys, error texts and transactions. The rest concern timing:
 * two connections competing for the write lock, and the log being copied after a large commit.
 * Many checks compare exact error texts or exact column order, so a change to either shows up
 * here.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "storage_fixture.hpp"
#include "support/wait_until.hpp"

using namespace quorvane;
using namespace quorvane::test;
namespace fs = std::filesystem;

namespace {

// Keeps the permission bits only, so a regular file's 0100600 becomes 0600. A path that cannot be
// read gives 0, which matches none of the modes expected here.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Lists tables and indexes as "type name" in the order of their rows in the schema table, which
// for a new file is the order of creation. The filter hides SQLite's own objects, such as the
// automatic indexes behind UNIQUE. A failed query gives an empty list, so the comparison fails
// instead of the helper.
std::vector<std::string> schema_objects(db::Database& db) {
    auto names = db.query("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid",
                          [](const db::Row& row) { return row.get<std::string>(0); });
    return names.value_or(std::vector<std::string>{});
}

std::vector<std::string> columns_of(db::Database& db, const std::string& table) {
    return db.query("SELECT name FROM pragma_table_info(?1)", [](const db::Row& r) { return r.get<std::string>(0); },
                    table)
        .value_or(std::vector<std::string>{});
}

}  // namespace

TEST(DatabaseOpen, CreatesPrivateFolderAndFilesWithTheFixedConfiguration) {
    TempDir tmp;
    const auto data_dir = tmp / "a" / "b" / "com.quorvane.app";
    auto db = open_migrated(data_dir);

    // Folders created on the way to the data folder must be private too, not just the last one.
    EXPECT_EQ(mode_of(tmp / "a"), 0700u);
    EXPECT_EQ(mode_of(data_dir), 0700u);
    // A write makes sure that the log and its shared-memory file exist before their modes are
    // checked.
    ASSERT_TRUE(db.execute("INSERT INTO settings (key, value) VALUES ('k', 'v')"));
    for (auto name : {"quorvane.db", "quorvane.db-wal", "quorvane.db-shm"}) {
        ASSERT_TRUE(fs::exists(data_dir / name)) << name;
        EXPECT_EQ(mode_of(data_dir / name), 0600u) << name;
    }
    EXPECT_EQ(db.query_value<std::string>("PRAGMA journal_mode").value(), "wal");
    EXPECT_EQ(db.query_value<std::int64_t>("PRAGMA foreign_keys").value(), 1);
    // The five-second wait for another connection's lock is the connection's
    // own busy handler (so the pragma reads 0): TwoConnections checks the wait.

    // Every descriptor the connection holds is closed on exec.
    int seen = 0;
    // Each entry here is a link to what the descriptor has open. Only targets inside the data
    // folder are of interest, and entries that cannot be read, such as one closed meanwhile, are
    // skipped.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(entry.path(), ec);
        if (ec || !target.string().starts_with(data_dir.string())) continue;
        ++seen;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
    }
    // Guards against a loop that matched nothing and so checked nothing; the database file and its
    // log are already two descriptors.
    EXPECT_GE(seen, 2);

    EXPECT_EQ(schema_objects(db),
              (std::vector<std::string>{"table settings", "table sessions", "table segments",
                                        "table summary_templates", "table summaries", "table models",
                                        "table api_tokens", "index idx_segments_session",
                                        "index idx_summaries_session", "index idx_sessions_status",
                                        "index idx_api_tokens_token"}));
}

TEST(DatabaseOpen, ExistingFileKeepsItsModeAndFailuresHaveTheirKinds) {
    TempDir tmp;
    fs::create_directories(tmp / "data");
    { std::ofstream(tmp / "data" / "quorvane.db"); }
    fs::permissions(tmp / "data" / "quorvane.db", fs::perms(0640));
    // Opening must not tighten a file that was there before: 0640 stays, whereas a newly created
    // file gets 0600.
    ASSERT_TRUE(db::Database::open(tmp / "data"));
    EXPECT_EQ(mode_of(tmp / "data" / "quorvane.db"), 0640u);

    { std::ofstream(tmp / "plain-file"); }
    // The path names a regular file where a folder is needed, so this fails in the file system
    // before SQLite is involved.
    auto not_a_folder = db::Database::open(tmp / "plain-file");
    ASSERT_FALSE(not_a_folder);
    EXPECT_EQ(not_a_folder.error().kind(), AppErrorKind::Io);

    // Here the folder is fine, but a directory sits where the database file belongs, so it is
    // SQLite that cannot open it and the error kind differs.
    fs::create_directories(tmp / "dir-db" / "quorvane.db");
    auto not_a_file = db::Database::open(tmp / "dir-db");
    ASSERT_FALSE(not_a_file);
    EXPECT_EQ(not_a_file.error().kind(), AppErrorKind::Database);
}

TEST(Migrations, SecondRunChangesNothing) {
    TempDir tmp;
    auto db = open_migrated(tmp.path());
    auto before = db.query("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid",
                           [](const db::Row& r) { return r.get<std::string>(0); });
    // The fixture helper has already migrated once. Comparing the stored CREATE texts before and
    // after also catches a column added twice or a rebuilt table, which a list of names could
    // miss.
    ASSERT_TRUE(db::run_migrations(db));
    auto after = db.query("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid",
                          [](const db::Row& r) { return r.get<std::string>(0); });
    EXPECT_EQ(before.value(), after.value());
    // A new file gets the migration columns from the tables themselves.
    EXPECT_EQ(columns_of(db, "sessions"),
              (std::vector<std::string>{"id", "title", "audio_file_path", "duration_seconds", "sample_rate", "status",
                                        "transcription_duration_ms", "language", "created_at", "updated_at"}));
}

TEST(Migrations, FirstSchemaVersionGainsTheNewColumnsAndKeepsItsData) {
    TempDir tmp;
    {
        // Builds the early schema by hand, without running migrations. The inner scope ends this
        // connection before the file is opened again below.
        auto old = open_database(tmp.path());
        ASSERT_TRUE(old.execute_batch(R"sql(
            CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
            CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL DEFAULT 'Untitled Session',
                audio_file_path TEXT, duration_seconds REAL, sample_rate INTEGER DEFAULT 16000,
                status TEXT NOT NULL DEFAULT 'recording', created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
                updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);
            CREATE TABLE segments (id INTEGER PRIMARY KEY AUTOINCREMENT,
                session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE, speaker_label TEXT,
                start_time_ms INTEGER NOT NULL, end_time_ms INTEGER NOT NULL, text TEXT NOT NULL, confidence REAL,
                UNIQUE(session_id, start_time_ms, end_time_ms));
            CREATE TABLE summary_templates (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
                slug TEXT NOT NULL UNIQUE, description TEXT, system_prompt TEXT NOT NULL, is_default INTEGER DEFAULT 0,
                sort_order INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
                updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);
            CREATE TABLE summaries (id INTEGER PRIMARY KEY AUTOINCREMENT,
                session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
                template_id INTEGER REFERENCES summary_templates(id) ON DELETE SET NULL,
                template_name TEXT NOT NULL, content TEXT NOT NULL, model_used TEXT,
                created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
            CREATE TABLE models (id TEXT PRIMARY KEY, model_type TEXT NOT NULL, display_name TEXT NOT NULL,
                file_path TEXT, file_size_bytes INTEGER, download_url TEXT, status TEXT NOT NULL DEFAULT 'available',
                is_selected INTEGER DEFAULT 0, metadata TEXT);
            INSERT INTO sessions (title, duration_seconds, status) VALUES ('Old meeting', 12.5, 'completed');
            INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES (1, 0, 900, 'hello');
            INSERT INTO summaries (session_id, template_name, content) VALUES (1, 'General', '# Notes');
            INSERT INTO models (id, model_type, display_name, download_url, status, is_selected)
                VALUES ('whisper-tiny-en', 'transcription', 'Tiny', 'https://x/y.bin', 'ready', 1);
        )sql"));
    }
    auto db = open_migrated(tmp.path());
    // Added columns go to the end of an existing table. The old sessions table has eight columns,
    // at 0 to 7, so transcription_duration_ms lands at 8 and language at 9, while a new file has
    // both before created_at. Statements must therefore name their columns and not rely on
    // position.
    EXPECT_EQ(columns_of(db, "sessions").back(), "language");
    EXPECT_EQ(columns_of(db, "sessions").at(8), "transcription_duration_ms");
    EXPECT_EQ(columns_of(db, "summaries").back(), "generation_duration_ms");
    EXPECT_EQ(columns_of(db, "models").back(), "sha256_hash");
    // The old schema has no api_tokens table, so the migration creates it whole.
    EXPECT_EQ(columns_of(db, "api_tokens").size(), 8u);

    auto old_row = db.query_row("SELECT title, duration_seconds, status, language, transcription_duration_ms FROM sessions",
                                [](const db::Row& r) {
                                    return r.get_all<std::string, double, std::string, std::optional<std::string>,
                                                     std::optional<std::int64_t>>();
                                });
    ASSERT_TRUE(old_row) << old_row.error();
    // Rows from before the migration keep their values and read as NULL in the new columns.
    EXPECT_EQ(*old_row, std::make_tuple(std::string("Old meeting"), 12.5, std::string("completed"),
                                        std::optional<std::string>(), std::optional<std::int64_t>()));
    EXPECT_EQ(db.query_value<std::optional<std::int64_t>>("SELECT generation_duration_ms FROM summaries").value(),
              std::nullopt);
    EXPECT_EQ(db.query_value<std::string>("SELECT text FROM segments").value(), "hello");
    EXPECT_EQ(db.query_value<std::string>("SELECT status FROM models").value(), "ready");
    // The old file had no named indexes, so all four come from the migration. Automatic indexes
    // are not counted because their names begin with sqlite_.
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'")
                  .value(),
              4);
}

TEST_F(StorageTest, ColumnDefaultsAndIdsThatAreNeverReused) {
    exec("INSERT INTO sessions DEFAULT VALUES");
    const auto row = db.query_row("SELECT title, status, sample_rate FROM sessions", [](const db::Row& r) {
        return r.get_all<std::string, std::string, std::int64_t>();
    });
    EXPECT_EQ(row.value(), std::make_tuple(std::string("Untitled Session"), std::string("recording"), 16000));

    const auto second = add_session();
    // Removes the row with the highest id. Without AUTOINCREMENT, SQLite would take the highest
    // remaining id plus one and hand out the same number again.
    exec("DELETE FROM sessions WHERE id = ?1", second);
    EXPECT_GT(add_session(), second);
}

TEST_F(StorageTest, ForeignKeysCascadeAndSetNull) {
    const auto session = add_session();
    const auto tmpl = exec("INSERT INTO summary_templates (name, slug, system_prompt) VALUES ('T', 't', 'p')");
    exec("INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES (?1, 0, 10, 'a')", session);
    // A second session that outlives the first, so that one summary is left for the template check
    // further down.
    const auto kept = add_session("Other");
    exec("INSERT INTO summaries (session_id, template_id, template_name, content) VALUES (?1, ?2, 'T', 'c')", kept, tmpl);
    exec("INSERT INTO summaries (session_id, template_name, content) VALUES (?1, 'T', 'c')", session);

    // Deleting the session takes its segment and its summary along; of the two summaries, the one
    // belonging to the kept session remains.
    exec("DELETE FROM sessions WHERE id = ?1", session);
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM segments"), 0);
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM summaries"), 1);

    // Deleting a template clears the reference but keeps the summary, whose text and template_name
    // are stored in its own row.
    exec("DELETE FROM summary_templates WHERE id = ?1", tmpl);
    EXPECT_EQ(value<std::optional<std::int64_t>>("SELECT template_id FROM summaries"), std::nullopt);

    // No session has id 999. The refusal shows that enforcement is on for this connection; SQLite
    // sets it per connection, not in the file.
    auto orphan = db.execute("INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES (999, 0, 1, 'x')");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");

    exec("INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES (?1, 0, 10, 'a')", kept);
    // Same session and times with a different text: the text is not part of the unique key, so
    // this is still a duplicate.
    auto twin = db.execute("INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES (?1, 0, 10, 'b')", kept);
    ASSERT_FALSE(twin);
    EXPECT_EQ(twin.error(), "UNIQUE constraint failed: segments.session_id, segments.start_time_ms, segments.end_time_ms");
}

TEST_F(StorageTest, LayerFailureTexts) {
    exec("INSERT INTO settings (key, value) VALUES ('int', '1')");
    // Columns without a declared type store each value in the class it was given, so the reads
    // below meet integers, reals, blobs and nulls unchanged.
    exec("CREATE TABLE probe (t, i, r, b)");
    // 4294967296 is 2^32, too large for 32 bits but fine for 64.
    exec("INSERT INTO probe VALUES (?1, 4294967296, 1.5, x'00ff')", std::string_view("ok"));
    // The bytes c3 28 are not valid UTF-8: c3 announces a second byte between 80 and bf, and 28 is
    // outside that range. The cast stores them as text without checking.
    exec("INSERT INTO probe VALUES (CAST(x'c328' AS TEXT), -1, NULL, NULL)");

    EXPECT_EQ(db.query_value<std::string>("SELECT value FROM settings WHERE key = ?1", "a", "b").error(),
              "Wrong number of parameters passed to query. Got 2, needed 1");
    // Too few values are refused as well. SQLite on its own would read the unbound parameter as
    // NULL and run the statement.
    EXPECT_EQ(db.execute("DELETE FROM settings WHERE key = ?1").error(),
              "Wrong number of parameters passed to query. Got 0, needed 1");
    // A single-value query needs a row; finding none is an error, distinct from a row that holds
    // NULL.
    EXPECT_EQ(db.query_value<std::string>("SELECT value FROM settings WHERE key = 'none'").error(),
              "Query returned no rows");
    EXPECT_EQ(db.query_value<std::int32_t>("SELECT i FROM probe WHERE rowid = 1").error(),
              "Integer 4294967296 out of range at index 0");
    EXPECT_EQ(db.query_value<std::int32_t>("SELECT i FROM probe WHERE rowid = 2").value(), -1);
    // Types are checked rather than converted: 1.5 is not cut to 1, and the integer and blob below
    // do not turn into text.
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT r FROM probe WHERE rowid = 1").error(),
              "Invalid column type Real at index: 0, name: r");
    EXPECT_EQ(db.query_value<std::string>("SELECT i FROM probe WHERE rowid = 1").error(),
              "Invalid column type Integer at index: 0, name: i");
    EXPECT_EQ(db.query_value<std::string>("SELECT b FROM probe WHERE rowid = 1").error(),
              "Invalid column type Blob at index: 0, name: b");
    // NULL is accepted for an optional target; the plain double that follows refuses it.
    EXPECT_EQ(db.query_value<std::optional<double>>("SELECT b FROM probe WHERE rowid = 2").value(), std::nullopt);
    EXPECT_EQ(db.query_value<double>("SELECT r FROM probe WHERE rowid = 2").error(),
              "Invalid column type Null at index: 0, name: r");
    // Integers may be read as double. 2^32 is represented exactly, so comparing for equality is
    // fine.
    EXPECT_EQ(db.query_value<double>("SELECT i FROM probe WHERE rowid = 1").value(), 4294967296.0);
    EXPECT_EQ(db.query_value<std::string>("SELECT t FROM probe WHERE rowid = 2").error(),
              "Invalid UTF-8 text at index: 0, name: t");
    // SQLite's own messages for statements it cannot prepare are passed on unchanged.
    EXPECT_EQ(db.execute("SELEC 1").error(), "near \"SELEC\": syntax error");
    EXPECT_EQ(db.query_value<std::string>("SELECT nope FROM probe").error(), "no such column: nope");
}

TEST_F(StorageTest, FailedTransactionLeavesNothing) {
    {
        // Leaving this scope without a commit rolls the insert back, which is how an early return
        // on an error undoes its work.
        auto tx = db.transaction();
        ASSERT_TRUE(tx);
        exec("INSERT INTO settings (key, value) VALUES ('a', '1')");
        EXPECT_TRUE(db.in_transaction());
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM settings"), 0);
    // The second round inserts the same key, which works because the first insert is gone, and the
    // rollback left the connection ready for a new transaction.
    auto tx = db.transaction();
    exec("INSERT INTO settings (key, value) VALUES ('a', '1')");
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM settings"), 1);
}

// The local API's connection and the main one wait up to five seconds for each other.
TEST(TwoConnections, WriterWaitsForTheOtherConnectionsLock) {
    using namespace std::chrono;
    TempDir tmp;
    auto main = open_migrated(tmp.path());
    auto api = open_database(tmp.path());

    // IMMEDIATE takes the write lock at once, so the other connection is certain to meet it.
    ASSERT_TRUE(api.execute_batch("BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('api', '1');"));
    // Commits from a second thread after 300 ms while this thread is blocked in its own insert.
    // The api connection is not used here again until the future has been collected.
    auto released = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(milliseconds(300));
        return api.execute_batch("COMMIT").has_value();
    });
    const auto start = steady_clock::now();
    auto waited = main.execute("INSERT INTO settings (key, value) VALUES ('main', '1')");
    EXPECT_TRUE(waited) << waited.error();
    EXPECT_TRUE(released.get());
    // Well under the five-second limit, which shows that the wait ends when the lock is released
    // and does not run its full length.
    EXPECT_LT(steady_clock::now() - start, seconds(4));
    // Readers proceed beside a writer.
    ASSERT_TRUE(api.execute_batch("BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('api2', '1');"));
    // Counts the committed rows `api` and `main`. The insert of `api2` is still uncommitted, so it
    // neither blocks this read nor appears in it.
    EXPECT_EQ(main.query_value<std::int64_t>("SELECT COUNT(*) FROM settings").value(), 2);

    const auto held_from = steady_clock::now();
    // Nothing releases the lock this time, so the insert runs through the whole wait and then
    // fails.
    auto busy = main.execute("INSERT INTO settings (key, value) VALUES ('late', '1')");
    const auto waited_for = steady_clock::now() - held_from;
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "database is locked");
    // Half a second of slack below the five seconds, to allow for how the waits add up.
    EXPECT_GE(waited_for, milliseconds(4500));
    // The connection that held the lock can still finish its transaction after the other gave up.
    EXPECT_TRUE(api.execute_batch("COMMIT"));
}

// Once the log holds 1,000 pages after a commit, its pages are copied into the
// database file beside the program's work, as SQLite's own automatic
// checkpoint does after the commit.
TEST_F(StorageTest, LogIsCopiedIntoTheFileAfterACommitPastAThousandPages) {
    const auto file = dir.path() / std::string(db::kDatabaseFileName);
    const auto before = fs::file_size(file);
    auto tx = db.transaction();
    ASSERT_TRUE(tx);
    // Two rows of 3,000 bytes do not fit a page of 4,096, so 1,200 rows need at least 1,200 pages,
    // clear of the 1,000-page mark.
    const std::string row(3000, 'x');  // about a page each
    // Written in a single transaction so that one commit carries the log past the mark.
    for (int i = 0; i < 1200; ++i) exec("INSERT INTO settings (key, value) VALUES (?1, ?2)", std::to_string(i), row);
    ASSERT_TRUE(tx->commit());
    // Confirms that the file began below the size awaited next. In WAL mode a commit goes to the
    // log, so growth of the main file comes from the copying.
    EXPECT_LT(before, 1000u * 4096);
    // Polls because the copying runs beside this thread and may finish after commit has returned.
    EXPECT_TRUE(wait_until([&] { return fs::file_size(file) > 1000 * 4096; }, std::chrono::seconds(20)));
}
