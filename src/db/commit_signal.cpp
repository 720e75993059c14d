#include "db/commit_signal.hpp"

#include <atomic>

namespace quorvane::db {
namespace {

// SQLite's own default: a passive checkpoint once the log holds this many pages.
constexpr int kCheckpointPages = 1000;

std::atomic<std::uint64_t> generation{0};
std::atomic<bool> complete{true};
thread_local int bookkeeping_depth = 0;

// Called by SQLite after a commit has taken place and its write lock is released.
int after_commit(void*, sqlite3* db, const char* schema, int pages) {
    if (bookkeeping_depth == 0) generation.fetch_add(1, std::memory_order_acq_rel);
    // Setting this hook replaces the automatic checkpoint; it is kept here.
    if (pages >= kCheckpointPages) sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

}  // namespace

std::uint64_t commit_generation() { return generation.load(std::memory_order_acquire); }

bool commit_signal_complete() { return complete.load(std::memory_order_acquire); }

void watch_commits(sqlite3* db, bool wal) {
    if (!wal) complete.store(false, std::memory_order_release);
    sqlite3_wal_hook(db, after_commit, nullptr);
}

BookkeepingWrites::BookkeepingWrites() { ++bookkeeping_depth; }
BookkeepingWrites::~BookkeepingWrites() { --bookkeeping_depth; }

}  // namespace quorvane::db
