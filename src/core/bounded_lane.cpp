/*
 * Runs posted jobs on a limited number of runtime workers. post queues the job and starts another
 * worker only below the limit; each worker then loops in drain. The queue and the running count
 * share one mutex.
 */
#include "core/bounded_lane.hpp"

#include <algorithm>
#include <thread>

#include "core/runtime.hpp"
#include "logging/log.hpp"

namespace quorvane::core {

std::shared_ptr<BoundedLane> BoundedLane::make(std::string name, std::size_t limit) {
    // hardware_concurrency may return 0 when unknown; the maximum then still gives 4, and 16
    // threads give 16.
    if (limit == 0) limit = std::max<std::size_t>(4, std::thread::hardware_concurrency());
    return std::shared_ptr<BoundedLane>(new BoundedLane(std::move(name), limit));
}

BoundedLane::BoundedLane(std::string name, std::size_t limit) : name_(std::move(name)), limit_(limit) {}

void BoundedLane::post(std::move_only_function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        if (running_ >= limit_) return;
        ++running_;
    }
    runtime().spawn(name_, [self = shared_from_this()] { self->drain(); });
}

void BoundedLane::drain() {
    // One worker takes jobs in turn until the queue is empty: no hop between jobs.
    for (;;) {
        std::move_only_function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                // Counted down under the same lock as the empty check, so post never relies on a
                // worker that is about to leave.
                --running_;
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            job();
        } catch (...) {
            logging::error("quorvane_lib::core::runtime", "Task {} failed: {}", name_,
                           describe_exception(std::current_exception()));
        }
    }
}

}  // namespace quorvane::core
