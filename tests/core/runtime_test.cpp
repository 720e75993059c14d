/*
 * Pins how the task runtime and the bounded lane schedule work: which threads it runs on, how much
 * runs side by side, and what becomes of exceptions that escape. Tests build their own Runtime
 * with small pools so that growth and limits can be observed, and they synchronise through
 * promises and latches. Where log output is checked, the capture is declared before the runtime or
 * lane, so it is destroyed after it.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/bounded_lane.hpp"
#include "support/log_capture.hpp"
#include "support/wait_until.hpp"

namespace quorvane::core {
namespace {

using test::LogCapture;

// Three ways of failing: a standard exception, a thrown value that is not one, and a coroutine
// that fails after it was suspended. Each must produce a log line naming its task.
TEST(Runtime, TaskFailuresAreLoggedAndTheRuntimeGoesOn) {
    LogCapture log;
    Runtime rt(Runtime::Options{.workers = 2});
    std::promise<void> failed, plain_failed, coroutine_failed;
    rt.spawn("boom-task", [&] {
        // Sets the promise while the exception unwinds the body, so the test wakes although the
        // task never returns normally.
        struct Signal {
            std::promise<void>& p;
            ~Signal() { p.set_value(); }
        } s{failed};
        throw std::runtime_error("escaped text");
    });
    rt.spawn("odd-task", [&] {
        struct Signal {
            std::promise<void>& p;
            ~Signal() { p.set_value(); }
        } s{plain_failed};
        // An int carries no message, so the log falls back to "unknown failure".
        throw 42;
    });
    // The promise is a parameter and not a capture: the lambda object is a temporary that is gone
    // before the coroutine resumes, so captures would dangle, while the reference still points at
    // a local of the test.
    rt.spawn("coroutine-task", [](std::promise<void>& p) -> boost::asio::awaitable<void> {
        struct Signal {
            std::promise<void>& p;
            ~Signal() { p.set_value(); }
        } s{p};
        // Waiting on the timer suspends the coroutine, so the exception is thrown after a
        // resumption and not during its first run.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
        throw std::runtime_error("coroutine text");
    }(coroutine_failed));
    failed.get_future().wait();
    plain_failed.get_future().wait();
    coroutine_failed.get_future().wait();

    // Proves that tasks are still accepted and run after the three failures.
    std::promise<int> after;
    rt.spawn("after", [&] { after.set_value(5); });
    EXPECT_EQ(after.get_future().get(), 5);
    // The line is written after the task's own destructors ran.
    EXPECT_TRUE(log.wait_for("quorvane_lib::core::runtime: Task boom-task failed: escaped text"));
    EXPECT_TRUE(log.wait_for("Task odd-task failed: unknown failure"));
    EXPECT_TRUE(log.wait_for("Task coroutine-task failed: coroutine text"));
}

// A blocking job's future holds either its value or the text of what escaped; get() does not throw
// the job's exception.
TEST(Runtime, BlockingJobsRunOffTheWorkersAndReportWhatEscaped) {
    LogCapture log;
    Runtime rt(Runtime::Options{.workers = 2, .blocking_threads = 2});
    std::promise<std::thread::id> worker_id;
    rt.spawn("who", [&] { worker_id.set_value(std::this_thread::get_id()); });
    auto worker = worker_id.get_future().get();

    auto ok = rt.spawn_blocking("value", [] { return std::this_thread::get_id(); }).get();
    ASSERT_TRUE(ok);
    EXPECT_NE(*ok, worker);

    auto failed = rt.spawn_blocking("recognition", []() -> int { throw std::runtime_error("model exploded"); }).get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "model exploded");
    // Checked without waiting, so the failure has to be logged before the job's future becomes
    // ready.
    EXPECT_TRUE(log.contains("Task recognition failed: model exploded"));

    // A job that returns nothing still gives a result that tells success from failure.
    auto nothing = rt.spawn_blocking("void", [] {}).get();
    EXPECT_TRUE(nothing);
}

TEST(Runtime, LongTasksDoNotHoldUpTheOnesQueuedBehindThem) {
    // Tasks that stay running until all of them and one more have started, on
    // a pool that starts with two workers: the pool has to grow. Spawned from
    // one thread, and from as many threads at once (each spawn's growth must
    // count the spawns that raced it).
    for (const int spawning_threads : {1, 40}) {
        SCOPED_TRACE(spawning_threads);
        // The upper limit of 128 leaves room for the 40 waiting tasks and the later one; a limit
        // of 40 or less would leave that one queued until the release.
        Runtime rt(Runtime::Options{.workers = 2, .max_workers = 128});
        constexpr int kTasks = 40;
        std::atomic<int> running{0};
        std::promise<void> release;
        // A shared future, because each waiting task needs its own copy of the one release signal.
        auto released = release.get_future().share();
        {
            // The jthreads join when this scope ends, so all 40 tasks have been spawned before the
            // later one is.
            std::vector<std::jthread> spawners;
            // Either 1 thread spawning 40 tasks or 40 threads spawning 1 each. The count must
            // divide evenly, or fewer than kTasks would be spawned and the wait below would time
            // out.
            const int per_thread = kTasks / spawning_threads;
            std::latch go(spawning_threads);
            for (int t = 0; t < spawning_threads; ++t)
                spawners.emplace_back([&, t] {
                    // Lines the spawning threads up so that their spawns really race.
                    go.arrive_and_wait();
                    for (int i = t * per_thread; i < (t + 1) * per_thread; ++i)
                        rt.spawn("waits", [&running, released] {
                            ++running;
                            released.wait();
                        });
                });
        }
        std::promise<void> later;
        rt.spawn("later", [&] { later.set_value(); });
        const bool all_started = test::wait_until([&] { return running == kTasks; }, std::chrono::seconds(30));
        const auto later_ran = later.get_future().wait_for(std::chrono::seconds(30));
        release.set_value();  // before any check ends the test: the runtime joins its workers
        EXPECT_TRUE(all_started) << running << " of " << kTasks << " tasks started";
        EXPECT_EQ(later_ran, std::future_status::ready) << "no worker was left for a task spawned while the others wait";
        // Each waiting task occupies a worker, so 40 of them running at once need at least 40
        // workers.
        EXPECT_GE(rt.worker_count(), static_cast<std::size_t>(kTasks));
    }
}

// Connections rely on it: what is posted to one loop runs on that loop's one
// thread, so it needs no strand.
TEST(Runtime, IoLoopsEachRunOnOneThreadOfTheirOwnAndSurviveAFailingHandler) {
    LogCapture log;
    Runtime rt(Runtime::Options{.workers = 2, .io_loops = 3});
    const auto loops = rt.io_loops();
    ASSERT_EQ(loops.size(), 3u);
    // Posted to loop 1 ahead of its counted handlers. If the exception ended that loop, slots 1
    // and 4 would stay unfilled and the latch below would not open.
    boost::asio::post(loops[1], [] { throw std::runtime_error("loop handler failed"); });
    // Two slots for each loop: handler i runs on loop i % 3, so slots 0 and 3 belong to loop 0.
    // Each handler writes only its own slot, and the latch makes the writes visible before they
    // are read.
    std::vector<std::thread::id> threads(loops.size() * 2);
    std::latch ran(static_cast<std::ptrdiff_t>(threads.size()));
    for (std::size_t i = 0; i < threads.size(); ++i)
        boost::asio::post(loops[i % 3], [&, i] {
            threads[i] = std::this_thread::get_id();
            ran.count_down();
        });
    ran.wait();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(threads[i], threads[i + 3]) << "a loop's handlers all run on its one thread";
        EXPECT_NE(threads[i], std::this_thread::get_id());
        // Comparing each loop with the next, wrapping at the end, covers the pairs 0-1, 1-2 and
        // 2-0, which is every pair of three.
        EXPECT_NE(threads[i], threads[(i + 1) % 3]);
    }
    EXPECT_TRUE(test::wait_until([&] { return log.contains("loop handler failed"); }));
    EXPECT_EQ(rt.io_loops(), loops) << "the same loops each time";
}

TEST(BoundedLane, RunsEveryJobWithNoMoreAtOnceThanItsLimit) {
    LogCapture log;
    auto lane = BoundedLane::make("lane test", 3);
    constexpr int kJobs = 24;
    std::mutex mutex;
    // Both counters are guarded by the mutex; most keeps the highest number of jobs seen inside at
    // the same moment.
    int running = 0, most = 0;
    std::latch finished(kJobs);
    for (int i = 0; i < kJobs; ++i)
        lane->post([&, i] {
            {
                std::lock_guard lock(mutex);
                most = std::max(most, ++running);
            }
            // Holding the slot for a while lets jobs overlap. Without it they could finish so
            // quickly that the limit of three is not reached and the equality check fails.
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            {
                std::lock_guard lock(mutex);
                --running;
            }
            // Counted before the throw, so the failing job also releases the latch and the test
            // does not hang.
            finished.count_down();
            if (i == 5) throw std::runtime_error("job five failed");
        });
    finished.wait();
    EXPECT_EQ(most, 3) << "three run side by side, never more";
    // A failing job is logged and the lane goes on with the rest.
    EXPECT_TRUE(test::wait_until([&] { return log.contains("Task lane test failed: job five failed"); }));
    // All 24 jobs may have been queued before the failure, so a fresh job checks that the lane
    // still accepts work afterwards.
    std::promise<void> after;
    lane->post([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace quorvane::core
