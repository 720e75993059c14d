#include "db/commit_signal.hpp"

#include <atomic>
#include <string>

#include "core/runtime.hpp"

namespace quorvane::db {
namespace {

// SQLite's own default: a passive checkpoint once the log holds this many pages.
constexpr int kCheckpointPages = 1000;

std::atomic<std::uint64_t> generation{0};
std::atomic<bool> complete{true};
thread_local int bookkeeping_depth = 0;
std::atomic<bool> checkpointing{false};

// A passive checkpoint of the file at `path` on a connection of its own. It
// waits for nobody, and no writer waits for it.
void checkpoint(const std::string& path) {
    sqlite3* db = nullptr;
    // A first read opens the connection's view of the log, which the checkpoint works through.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr) == SQLITE_OK)
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    sqlite3_close_v2(db);
    checkpointing.store(false, std::memory_order_release);
}

// Called by SQLite after a commit has taken place and its write lock is released.
int after_commit(void*, sqlite3* db, const char* schema, int pages) {
    if (bookkeeping_depth == 0) generation.fetch_add(1, std::memory_order_acq_rel);
    // Setting this hook replaces the automatic checkpoint; it is kept here, on
    // a worker: copying the log into the file and its disk syncs can take
    // hundreds of milliseconds on a busy disk, which the committing caller
    // (a request's token check) would otherwise wait for.
    if (pages >= kCheckpointPages && !checkpointing.exchange(true, std::memory_order_acq_rel)) {
        const char* file = sqlite3_db_filename(db, schema);
        if (file == nullptr || *file == '\0') {
            checkpointing.store(false, std::memory_order_release);
            sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        } else {
            core::runtime().spawn("database checkpoint", [path = std::string(file)] { checkpoint(path); });
        }
    }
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
