// Storage figures on database files in a temporary folder, with rows like a
// year of meetings: 1,000 sessions (titles, lengths, languages, recording
// names, dates), 40 of them with a 3,000-segment transcript of ordinary
// sentences. Our storage layer against the plain SQLite C API on a second
// file with the same schema, rows and connection settings (WAL, foreign keys),
// running the same statements and reading every column into the same records:
// - storing a 3,000-segment transcript in place of the old one (one transaction);
// - listing the 1,000 sessions;
// - reading one 3,000-segment transcript.
// Each figure is the median of 21 runs, the two sides alternating.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <format>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_process.hpp"
#include "bench_report.hpp"
#include "db/database.hpp"
#include "db/segments.hpp"
#include "db/sessions.hpp"
#include "support/temp_dir.hpp"

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

// Row counts shared by both files. The size checks in run() compare against kSessions and
// kSegments, but the report titles there spell their figures out by hand, so a change here needs
// one there too.
constexpr int kSessions = 1000;
// Sessions 1 to 40 get a transcript. run() reads that of session 2, so this must stay at least 2.
constexpr int kTranscribed = 40;
constexpr int kSegments = 3000;
constexpr int kRuns = 21;

constexpr const char* kInsertSegment =
    "INSERT OR REPLACE INTO segments (session_id, speaker_label, start_time_ms, end_time_ms, text, confidence) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// PlainSqlite::list_sessions reads these columns by position, 0 to 6, straight into the fields of
// db::Session, so the order here must change together with that code.
constexpr const char* kListSessions =
    "SELECT id, title, status, duration_seconds, language, audio_file_path, created_at FROM sessions "
    "ORDER BY created_at DESC";
constexpr const char* kListSegments =
    "SELECT id, session_id, speaker_label, start_time_ms, end_time_ms, text, confidence\n"
    "         FROM segments WHERE session_id = ?1 ORDER BY start_time_ms";

void ensure(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// The text depends on the segment number alone, so every session gets the same sentences and both
// files hold equal rows. Sentences have 8 to 24 words. For i = 0 there are 8, taken at steps of 3
// from the list: "we the next the fail build Anna review."
std::vector<db::NewSegment> transcript(std::int64_t session) {
    static const char* words[] = {"we",     "should", "move",  "the",    "release", "to",     "next",   "week",
                                  "because", "the",    "tests", "still", "fail",    "on",     "the",    "build",
                                  "machine", "and",    "Anna",  "wants", "another", "review", "of",     "the"};
    std::vector<db::NewSegment> segments;
    segments.reserve(kSegments);
    for (int i = 0; i < kSegments; ++i) {
        std::string text;
        for (int w = 0; w < 8 + (i * 7) % 17; ++w) text += std::string(w ? " " : "") + words[(i * 5 + w * 3) % 24];
        text += ".";
        // Starts rise by 2,000 ms and each segment lasts 1,900 ms, leaving a gap of 100 ms.
        // Because the starts are distinct and ascending, ordering by start time gives back the
        // order of insertion.
        segments.push_back({session, std::nullopt, i * 2000LL, i * 2000LL + 1900, std::move(text), std::nullopt});
    }
    return segments;
}

// One database file with the program's schema and the rows above.
db::Database make_database(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    auto opened = db::Database::open(dir);
    ensure(opened.has_value(), "cannot open the database");
    ensure(db::run_migrations(*opened).has_value(), "migrations failed");
    // One transaction spans all the session rows; otherwise SQLite would commit each of the 1,000
    // inserts by itself.
    auto tx = opened->transaction();
    for (int n = 0; n < kSessions; ++n) {
        // All values are computed from n, so both files match. Lengths run from 300 to 3,599 s: n
        // = 100 gives 300 + 3700 % 3300 = 700. Days stay within 1 to 28, which every month has.
        // The creation time repeats after 840 rows (the least common multiple of 12, 28, 24 and
        // 60), so some sessions tie in the listing's order.
        ensure(opened
                   ->execute("INSERT INTO sessions (title, status, duration_seconds, language, audio_file_path, "
                             "created_at) VALUES (?1, 'completed', ?2, ?3, ?4, ?5)",
                             std::format("Weekly planning {} with the product team", n), 300.0 + (n * 37) % 3300,
                             n % 3 ? std::string("en") : std::string("de"), std::format("recording-{}.wav", n),
                             std::format("2026-{:02}-{:02}T{:02}:{:02}:00+01:00", 1 + n % 12, 1 + n % 28, n % 24,
                                         n % 60))
                   .has_value(),
               "session row");
    }
    ensure(tx->commit().has_value(), "commit");
    // Counts from 1 because SQLite numbers the rows of a fresh table from 1; the ids are assumed
    // here, not read back.
    for (int s = 1; s <= kTranscribed; ++s)
        ensure(db::insert_segments(*opened, transcript(s)).has_value(), "transcript");
    return std::move(*opened);
}

// The peer: the same statements through the plain C API.
class PlainSqlite {
public:
    // Without SQLITE_OPEN_CREATE a wrong path fails here instead of quietly making an empty
    // database. Foreign keys must be switched on for every connection, while WAL mode is kept in
    // the file itself.
    explicit PlainSqlite(const std::filesystem::path& file) {
        ensure(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK, "sqlite3_open_v2");
        exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
    }
    ~PlainSqlite() { sqlite3_close_v2(db_); }

    void exec(const char* sql) { ensure(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }

    // Deletes and inserts inside one transaction, so there is a single commit to pay for. The
    // insert is prepared once and run again for each segment.
    void replace_transcript(std::int64_t session, const std::vector<db::NewSegment>& segments) {
        exec("BEGIN");
        sqlite3_stmt* del = prepare("DELETE FROM segments WHERE session_id = ?1");
        sqlite3_bind_int64(del, 1, session);
        ensure(sqlite3_step(del) == SQLITE_DONE, "delete");
        sqlite3_finalize(del);
        sqlite3_stmt* insert = prepare(kInsertSegment);
        for (const auto& s : segments) {
            sqlite3_bind_int64(insert, 1, s.session_id);
            // Null has to be bound explicitly because sqlite3_reset keeps earlier bindings: a
            // skipped parameter would carry over the previous segment's value. transcript() sets
            // neither label nor confidence, so the null branches are the ones measured.
            if (s.speaker_label) sqlite3_bind_text(insert, 2, s.speaker_label->data(), -1, SQLITE_TRANSIENT);
            else sqlite3_bind_null(insert, 2);
            sqlite3_bind_int64(insert, 3, s.start_time_ms);
            sqlite3_bind_int64(insert, 4, s.end_time_ms);
            // SQLITE_TRANSIENT makes SQLite copy the text during the call, and that copy counts
            // towards the peer's time.
            sqlite3_bind_text(insert, 5, s.text.data(), static_cast<int>(s.text.size()), SQLITE_TRANSIENT);
            if (s.confidence) sqlite3_bind_double(insert, 6, *s.confidence);
            else sqlite3_bind_null(insert, 6);
            ensure(sqlite3_step(insert) == SQLITE_DONE, "insert");
            // A statement that has been stepped must be reset before SQLite accepts new bindings
            // for the next segment.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec("COMMIT");
    }

    std::vector<db::Session> list_sessions() {
        std::vector<db::Session> out;
        sqlite3_stmt* stmt = prepare(kListSessions);
        // Anything other than a row ends the loop, so an error shows up as a short list, which the
        // size check in run() turns into an exception.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out.push_back({sqlite3_column_int64(stmt, 0), text(stmt, 1), text(stmt, 2), real(stmt, 3),
                           optional_text(stmt, 4), optional_text(stmt, 5), text(stmt, 6)});
        sqlite3_finalize(stmt);
        return out;
    }

    std::vector<db::Segment> list_segments(std::int64_t session) {
        std::vector<db::Segment> out;
        sqlite3_stmt* stmt = prepare(kListSegments);
        sqlite3_bind_int64(stmt, 1, session);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1), optional_text(stmt, 2),
                           sqlite3_column_int64(stmt, 3), sqlite3_column_int64(stmt, 4), text(stmt, 5),
                           real(stmt, 6)});
        sqlite3_finalize(stmt);
        return out;
    }

private:
    // The caller owns the statement and must finalize it. Nothing is cached, so each measured call
    // includes the cost of parsing its SQL.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        ensure(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK, sql);
        return stmt;
    }
    static std::string text(sqlite3_stmt* stmt, int column) {
        // The text is fetched before its byte count, the order SQLite advises, since fetching may
        // convert the value. The bytes are copied at once because the pointer is valid only until
        // the next step or finalize.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
    }
    static std::optional<std::string> optional_text(sqlite3_stmt* stmt, int column) {
        // The type is asked for first: it is undefined once a value has been converted, and text()
        // alone would turn NULL into an empty string.
        if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
        return text(stmt, column);
    }
    static std::optional<double> real(sqlite3_stmt* stmt, int column) {
        // sqlite3_column_double gives 0.0 for NULL, so only the type can tell a missing value from
        // a real zero.
        if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_double(stmt, column);
    }

    sqlite3* db_ = nullptr;
};

// The callbacks check and destroy their results before returning, so freeing the records is timed
// as well, on both sides.
double ms(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs both sides alternately and reports the medians.
void compare(const std::string& measure, const std::function<void()>& ours, const std::function<void()>& theirs) {
    std::vector<double> our_ms, their_ms;
    for (int i = 0; i < kRuns; ++i) {
        // Swapping the order keeps one side from always running on caches the other has just
        // filled. With 21 runs ours goes first 11 times and the peer 10.
        if (i % 2 == 0) {
            our_ms.push_back(ms(ours));
            their_ms.push_back(ms(theirs));
        } else {
            their_ms.push_back(ms(theirs));
            our_ms.push_back(ms(ours));
        }
    }
    // The goal applies to ours divided by the peer: 10 ms against 8 ms is 1.25 and just meets it.
    bench::report_row({measure, bench::median(our_ms), "SQLite C API", bench::median(their_ms), "ms", "<= 1.25"});
}

// The folder is declared first and so destroyed last, after both connections are gone.
void run() {
    test::TempDir dir;
    auto ours = make_database(dir / "ours");
    { auto peer_rows = make_database(dir / "peer"); }
    // The block above has already ended the storage layer's own object for this file, leaving the
    // plain connection to work on it alone.
    PlainSqlite peer(dir / "peer" / "quorvane.db");
    // Built once, outside the timed calls, so that both sides store the very same vector.
    const auto segments = transcript(1);

    compare("Storage: replace a 3,000-segment transcript (file, WAL)",
            [&] { ensure(db::replace_segments(ours, 1, segments).has_value(), "replace"); },
            [&] { peer.replace_transcript(1, segments); });
    compare("Storage: list 1,000 sessions",
            [&] { ensure(db::list_sessions(ours).value().size() == kSessions, "list"); },
            [&] { ensure(peer.list_sessions().size() == kSessions, "list"); });
    // Reads session 2, whose rows the replacement runs on session 1 have left as they were first
    // stored.
    compare("Storage: read a 3,000-segment transcript",
            [&] { ensure(db::list_segments(ours, 2).value().size() == kSegments, "read"); },
            [&] { ensure(peer.list_segments(2).size() == kSegments, "read"); });
}

}  // namespace

// Every failed check arrives here as an exception and becomes exit status 1.
int main() {
    try {
        run();
    } catch (const std::exception& e) {
        std::cerr << "bench_storage: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
