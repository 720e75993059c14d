#pragma once
// Connections on the database file that only read, shared by the requests of
// one local API server. Each request borrows one for its reads, so reads run
// side by side and never wait behind the connection that records token use;
// in write-ahead-log mode a reader sees the last commit and blocks no writer.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "db/database.hpp"

namespace quorvane::db {

class ReaderPool;

// A borrowed connection, handed back to its pool when dropped.
class PooledReader {
public:
    PooledReader(PooledReader&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), db_(std::move(other.db_)) {}
    PooledReader& operator=(PooledReader&&) = delete;
    PooledReader(const PooledReader&) = delete;
    PooledReader& operator=(const PooledReader&) = delete;
    ~PooledReader();

    Database& operator*() const { return *db_; }
    Database* operator->() const { return db_.get(); }

private:
    friend class ReaderPool;
    PooledReader(ReaderPool* pool, std::unique_ptr<Database> db) : pool_(pool), db_(std::move(db)) {}
    ReaderPool* pool_;
    std::unique_ptr<Database> db_;
};

class ReaderPool {
public:
    // Readers of the database in `data_dir`, at most `max_open` open at once
    // (0: the machine's cores, at least 4). Connections open on first need.
    explicit ReaderPool(std::filesystem::path data_dir, std::size_t max_open = 0);

    // An idle reader, a newly opened one while fewer than the cap are open,
    // or the first one handed back. Fails when a connection cannot open.
    Result<PooledReader> borrow();

    std::size_t max_open() const { return max_open_; }

private:
    friend class PooledReader;
    void give_back(std::unique_ptr<Database> db);

    std::filesystem::path data_dir_;
    std::size_t max_open_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<Database>> idle_;
    std::size_t open_ = 0;
};

}  // namespace quorvane::db
