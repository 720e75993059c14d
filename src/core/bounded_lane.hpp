#pragma once
// Jobs of one kind run on the task runtime's workers, at most a fixed number
// at once; the others wait in order in the lane's queue without a thread each.
// For work whose waiting gains nothing from more threads than cores (reads of
// the database): a burst of it never grows the runtime's pool.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorvane::core {

class BoundedLane : public std::enable_shared_from_this<BoundedLane> {
public:
    // At most `limit` jobs at once (0: the machine's cores, at least 4).
    static std::shared_ptr<BoundedLane> make(std::string name, std::size_t limit = 0);

    // Runs `job` on a worker once fewer than the limit run; a job that throws is logged.
    void post(std::move_only_function<void()> job);

    std::size_t limit() const { return limit_; }

private:
    BoundedLane(std::string name, std::size_t limit);
    void drain();

    const std::string name_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::deque<std::move_only_function<void()>> queue_;
    std::size_t running_ = 0;  // workers taking jobs from the queue
};

}  // namespace quorvane::core
