/*
 * Runs spawned tasks on one shared io_context served by a growing pool of threads, socket loops on
 * a thread each, and blocking jobs on a separate pool. Spawning counts the task, adds workers
 * under the mutex if needed, then posts a wrapper that logs whatever escapes. The socket loops
 * start on the first request for them, while the workers start in the constructor. Shutdown stops
 * each context before joining its threads.
 */
#include "core/runtime.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

#include "logging/log.hpp"

namespace quorvane::core {
namespace {

constexpr std::string_view kTarget = "quorvane_lib::core::runtime";

// Workers are settled first because the ceiling derives from them: with 16 cores and no options,
// 16 workers and a ceiling of 128. An explicit ceiling below the worker count is raised to it. The
// lower bounds also cover hardware_concurrency() returning 0 when the count is unknown.
Runtime::Options with_defaults(Runtime::Options o) {
    if (o.workers == 0) o.workers = std::max<std::size_t>(4, std::thread::hardware_concurrency());
    if (o.max_workers == 0) o.max_workers = std::max<std::size_t>(64, o.workers * 8);
    o.max_workers = std::max(o.max_workers, o.workers);
    if (o.blocking_threads == 0) o.blocking_threads = 4;
    if (o.io_loops == 0) o.io_loops = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    return o;
}

}  // namespace

// An exception_ptr can only be inspected by rethrowing it; a null pointer and a type outside
// std::exception both give the fixed text.
std::string describe_exception(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
        return "unknown failure";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : options_(with_defaults(options)),
      work_(boost::asio::make_work_guard(io_)),
      blocking_(options_.blocking_threads) {
    std::lock_guard lock(workers_mutex_);
    for (std::size_t i = 0; i < options_.workers; ++i) add_worker_locked();
}

Runtime::~Runtime() {
    for (auto& loop : loops_) {
        loop->work.reset();
        loop->context.stop();
        if (loop->thread.joinable()) loop->thread.join();
    }
    work_.reset();
    // Releasing the work guard alone would let run() drain the queue first; stop() makes the
    // workers leave after their current handler.
    io_.stop();
    {
        std::lock_guard lock(workers_mutex_);
        for (auto& t : workers_)
            if (t.joinable()) t.join();
    }
    blocking_.stop();
    blocking_.join();
}

// Runs `context` until it is stopped. Only handlers that bypass spawn() can
// throw here; the thread logs it and goes on running.
void Runtime::run_until_stopped(boost::asio::io_context& context, std::string_view what) {
    for (;;) {
        try {
            // After a handler throws, run() may be called again without a restart, so the loop
            // resumes with the next handler.
            context.run();
            return;
        } catch (...) {
            log_task_failure(what, describe_exception(std::current_exception()));
        }
    }
}

// The caller holds workers_mutex_, which guards the vector.
void Runtime::add_worker_locked() {
    workers_.emplace_back([this] { run_until_stopped(io_, "io handler"); });
}

std::vector<boost::asio::io_context::executor_type> Runtime::io_loops() {
    start_loops();
    std::vector<boost::asio::io_context::executor_type> all;
    for (const auto& loop : loops_) all.push_back(loop->context.get_executor());
    return all;
}

void Runtime::start_loops() {
    std::call_once(loops_started_, [this] {
        for (std::size_t i = 0; i < options_.io_loops; ++i) {
            auto loop = std::make_unique<IoLoop>();
            // The captured reference stays valid when loops_ grows, since the IoLoop lives on the
            // heap and only its pointer moves.
            loop->thread = std::thread([&context = loop->context] { run_until_stopped(context, "io loop handler"); });
            loops_.push_back(std::move(loop));
        }
    });
}

std::size_t Runtime::worker_count() const {
    std::lock_guard lock(workers_mutex_);
    return workers_.size();
}

void Runtime::log_task_failure(std::string_view name, std::string_view text) {
    logging::error(kTarget, "Task {} failed: {}", name, text);
}

void Runtime::spawn(std::string name, std::move_only_function<void()> fn) {
    // Counted before the check so the task includes itself: with 4 workers and 3 tasks
    // outstanding, this makes 4 and a fifth worker is added.
    outstanding_.fetch_add(1);
    {
        std::lock_guard lock(workers_mutex_);
        // Keep one worker beyond the busy ones free for the API's socket handlers.
        // The count is read under the lock, as spawns from other threads may
        // have raised it since: each spawn tops the pool up to it.
        while (outstanding_.load() >= workers_.size() && workers_.size() < options_.max_workers && !io_.stopped())
            add_worker_locked();
    }
    boost::asio::post(io_, [this, name = std::move(name), fn = std::move(fn)]() mutable {
        try {
            fn();
        } catch (...) {
            log_task_failure(name, describe_exception(std::current_exception()));
        }
        // Reached after a failure too, as the catch above swallows it; otherwise the count would
        // stay too high and keep adding workers.
        outstanding_.fetch_sub(1);
    });
}

// Coroutines are not counted in outstanding_, so they do not make the pool grow.
void Runtime::spawn(std::string name, boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(io_, std::move(task), [name = std::move(name)](std::exception_ptr error) {
        if (error) log_task_failure(name, describe_exception(error));
    });
}

void Runtime::post_blocking(std::move_only_function<void()> job) { boost::asio::post(blocking_, std::move(job)); }

Runtime& runtime() {
    // Never destroyed: tasks may still run while the process exits.
    static Runtime* instance = new Runtime();
    return *instance;
}

}  // namespace quorvane::core
