#pragma once
// A sure sign that the database may have changed, for answers kept between
// requests: a process-wide count that grows after every commit of every
// connection this layer opens, once that commit is visible to new reads.
//
// A reader that loads the count before it starts reading and finds it
// unchanged later knows that nothing it read has been committed over since:
// a commit visible only after that load raises the count after it. Commits of
// bookkeeping writes that no kept answer shows (a token's last use) can leave
// the count as it is.
#include <sqlite3.h>

#include <cstdint>

namespace quorvane::db {

// The count now; never smaller than an earlier reading.
std::uint64_t commit_generation();

// False once a connection opened outside write-ahead-log mode, whose commits
// the count cannot see: answers must not be kept from then on.
bool commit_signal_complete();

// Raises the count after each commit on `db` (and keeps SQLite's automatic
// checkpoint, which the same hook serves: run on a worker of the task runtime
// with a connection of its own, one at a time, so no commit waits for it). `wal` says whether the connection
// is in write-ahead-log mode; a connection outside it marks the count incomplete.
void watch_commits(sqlite3* db, bool wal);

// While one lives, commits made on this thread leave the count as it is. For
// single autocommit statements whose change no kept answer reads.
class BookkeepingWrites {
public:
    BookkeepingWrites();
    ~BookkeepingWrites();
    BookkeepingWrites(const BookkeepingWrites&) = delete;
    BookkeepingWrites& operator=(const BookkeepingWrites&) = delete;
};

}  // namespace quorvane::db
