// Storage figures: a 3,000-segment transcript written in one transaction, the
// list of 10,000 sessions, and the read of a 3,000-segment transcript, on a
// real database file in a temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <format>
#include <stdexcept>
#include <vector>

#include "db/database.hpp"
#include "db/segments.hpp"
#include "db/sessions.hpp"

using namespace quorvane;

namespace {

class BenchDatabase {
public:
    BenchDatabase() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        auto opened = db::Database::open(dir_);
        if (!opened) throw std::runtime_error(opened.error().text());
        db_.emplace(std::move(*opened));
        if (!db::run_migrations(*db_)) throw std::runtime_error("migrations failed");
    }
    ~BenchDatabase() {
        db_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    db::Database& operator*() { return *db_; }

    std::int64_t add_session(int n) {
        (void)db_->execute("INSERT INTO sessions (title, status, duration_seconds, created_at) VALUES (?1, 'completed', ?2, ?3)",
                           std::format("Meeting {}", n), 1800.5,
                           std::format("2026-{:02}-{:02}T{:02}:{:02}:00+01:00", 1 + n % 12, 1 + n % 28, n % 24, n % 60));
        return db_->last_insert_rowid();
    }

private:
    std::filesystem::path dir_;
    std::optional<db::Database> db_;
};

std::vector<db::NewSegment> transcript(std::int64_t session, int count) {
    std::vector<db::NewSegment> segments;
    segments.reserve(count);
    for (int i = 0; i < count; ++i) {
        segments.push_back({session, std::nullopt, i * 2000LL, i * 2000LL + 1900,
                            std::format("Segment {} of the meeting, where someone says a sentence of ordinary length.", i),
                            std::nullopt});
    }
    return segments;
}

void InsertTranscript3000(benchmark::State& state) {
    BenchDatabase db;
    const auto session = db.add_session(0);
    const auto segments = transcript(session, 3000);
    for (auto _ : state) {
        state.PauseTiming();
        (void)(*db).execute("DELETE FROM segments WHERE session_id = ?1", session);
        state.ResumeTiming();
        if (!db::insert_segments(*db, segments)) state.SkipWithError("insert failed");
    }
    state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(InsertTranscript3000)->Unit(benchmark::kMillisecond);

void ListSessions10000(benchmark::State& state) {
    BenchDatabase db;
    {
        auto tx = (*db).transaction();
        for (int i = 0; i < 10000; ++i) db.add_session(i);
        (void)tx->commit();
    }
    for (auto _ : state) {
        auto sessions = db::list_sessions(*db);
        if (!sessions || sessions->size() != 10000) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(sessions);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(ListSessions10000)->Unit(benchmark::kMillisecond);

void ReadTranscript3000(benchmark::State& state) {
    BenchDatabase db;
    const auto session = db.add_session(0);
    if (!db::insert_segments(*db, transcript(session, 3000))) throw std::runtime_error("insert failed");
    for (auto _ : state) {
        auto segments = db::list_segments(*db, session);
        if (!segments || segments->size() != 3000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(segments);
    }
    state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(ReadTranscript3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
