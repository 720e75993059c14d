/*
 * Lends out read-only database connections up to a cap. borrow takes an idle one, opens a new one
 * in a reserved slot, or waits; dropping the PooledReader returns its connection and wakes one
 * waiter. A reader holds a plain pointer to the pool, so the pool must outlive it.
 */
#include "db/reader_pool.hpp"

#include <algorithm>
#include <thread>

namespace quorvane::db {

PooledReader::~PooledReader() {
    if (pool_ != nullptr && db_) pool_->give_back(std::move(db_));
}

ReaderPool::ReaderPool(std::filesystem::path data_dir, std::size_t max_open)
    : data_dir_(std::move(data_dir)),
      max_open_(max_open != 0 ? max_open : std::max<std::size_t>(4, std::thread::hardware_concurrency())) {}

Result<PooledReader> ReaderPool::borrow() {
    {
        std::unique_lock lock(mutex_);
        returned_.wait(lock, [this] { return !idle_.empty() || open_ < max_open_; });
        if (!idle_.empty()) {
            auto db = std::move(idle_.back());
            idle_.pop_back();
            return PooledReader(this, std::move(db));
        }
        ++open_;  // the slot is taken while the connection opens outside the lock
    }
    auto opened = Database::open(data_dir_);
    if (opened) {
        // A write through a reader is a fault of the caller, refused by SQLite.
        if (auto r = opened->execute_batch("PRAGMA query_only=ON;"); !r)
            opened = fail(AppError::database(std::move(r.error())));
    }
    // Releases the reserved slot, or each failed open would lower the cap for good; the wake lets
    // a waiting borrower try an open itself.
    if (!opened) {
        std::lock_guard lock(mutex_);
        --open_;
        returned_.notify_one();
        return fail(std::move(opened.error()));
    }
    return PooledReader(this, std::make_unique<Database>(std::move(*opened)));
}

void ReaderPool::give_back(std::unique_ptr<Database> db) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(db));
    }
    returned_.notify_one();
}

}  // namespace quorvane::db
