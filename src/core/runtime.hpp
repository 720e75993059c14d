#pragma once
// The program's one task runtime: an io_context run by a pool of worker threads
// for commands and background tasks, a set of I/O loops for sockets whose
// handlers never block (the local API's connections), and a separate pool for
// blocking work, which only speech recognition uses.
//
// Every task catches what escapes it and logs it, so the process survives a
// failing task. Task bodies may block (database waits, the recorder stop's
// polling, downloads); the worker pool grows when every worker is busy so a
// long task never holds up the calls queued behind it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace quorvane::core {

// What a task's escaped exception reads as in logs and in a joined result.
std::string describe_exception(std::exception_ptr error);

// The outcome of a blocking job: its value, or the description of what escaped it.
template <class R>
using Joined = std::expected<R, std::string>;

class Runtime {
public:
    struct Options {
        std::size_t workers = 0;          // 0: the machine's cores, at least 4
        std::size_t max_workers = 0;      // 0: 8 × workers, at least 64
        std::size_t blocking_threads = 0; // 0: 4
        std::size_t io_loops = 0;         // 0: the machine's cores, at least 2
    };

    Runtime();
    explicit Runtime(Options options);
    // Stops both pools and joins their threads; tasks still queued are dropped.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The io_context that the workers run.
    boost::asio::io_context& io_context() { return io_; }
    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

    // The I/O loops: each is an io_context run by one thread of its own, so
    // what lives on one needs no strand, and sockets spread over them share
    // no reactor. Their handlers must never block: waits go to the workers
    // and resume on the loop. Started on first use.
    std::vector<boost::asio::io_context::executor_type> io_loops();

    // Runs `fn` on a worker. `name` says which task failed in the log line.
    void spawn(std::string name, std::move_only_function<void()> fn);

    // Runs a coroutine on the workers; an escaping exception is logged.
    void spawn(std::string name, boost::asio::awaitable<void> task);

    // Runs `fn` on the blocking pool; the future holds its value or the text of
    // what escaped it (which is logged too).
    template <class F, class R = std::invoke_result_t<F&>>
    std::future<Joined<R>> spawn_blocking(std::string name, F fn) {
        auto promise = std::make_shared<std::promise<Joined<R>>>();
        auto future = promise->get_future();
        post_blocking([promise, name = std::move(name), fn = std::move(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    promise->set_value(Joined<R>{});
                } else {
                    promise->set_value(Joined<R>(fn()));
                }
            } catch (...) {
                auto text = describe_exception(std::current_exception());
                log_task_failure(name, text);
                promise->set_value(std::unexpected(std::move(text)));
            }
        });
        return future;
    }

    std::size_t worker_count() const;

private:
    void post_blocking(std::move_only_function<void()> job);
    void start_loops();
    void add_worker_locked();
    static void log_task_failure(std::string_view name, std::string_view text);
    static void run_until_stopped(boost::asio::io_context& context, std::string_view what);

    Options options_;
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    boost::asio::thread_pool blocking_;
    mutable std::mutex workers_mutex_;
    std::vector<std::thread> workers_;
    std::atomic<std::size_t> outstanding_{0};  // spawned tasks queued or running

    struct IoLoop {
        boost::asio::io_context context{1};  // run by one thread
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
        std::thread thread;
    };
    std::once_flag loops_started_;
    std::vector<std::unique_ptr<IoLoop>> loops_;
};

// The program's runtime, made on first use and kept for the life of the process.
Runtime& runtime();

}  // namespace quorvane::core
