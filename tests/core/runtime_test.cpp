#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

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

TEST(Runtime, TaskFailuresAreLoggedAndTheRuntimeGoesOn) {
    LogCapture log;
    Runtime rt(Runtime::Options{.workers = 2});
    std::promise<void> failed, plain_failed, coroutine_failed;
    rt.spawn("boom-task", [&] {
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
        throw 42;
    });
    rt.spawn("coroutine-task", [](std::promise<void>& p) -> boost::asio::awaitable<void> {
        struct Signal {
            std::promise<void>& p;
            ~Signal() { p.set_value(); }
        } s{p};
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
        throw std::runtime_error("coroutine text");
    }(coroutine_failed));
    failed.get_future().wait();
    plain_failed.get_future().wait();
    coroutine_failed.get_future().wait();

    std::promise<int> after;
    rt.spawn("after", [&] { after.set_value(5); });
    EXPECT_EQ(after.get_future().get(), 5);
    // The line is written after the task's own destructors ran.
    EXPECT_TRUE(log.wait_for("quorvane_lib::core::runtime: Task boom-task failed: escaped text"));
    EXPECT_TRUE(log.wait_for("Task odd-task failed: unknown failure"));
    EXPECT_TRUE(log.wait_for("Task coroutine-task failed: coroutine text"));
}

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
    EXPECT_TRUE(log.contains("Task recognition failed: model exploded"));

    auto nothing = rt.spawn_blocking("void", [] {}).get();
    EXPECT_TRUE(nothing);
}

TEST(Runtime, LongTasksDoNotHoldUpTheOnesQueuedBehindThem) {
    // Ten tasks that can only finish together, on a pool that starts with two
    // workers: the pool has to grow for any of them to end.
    Runtime rt(Runtime::Options{.workers = 2, .max_workers = 16});
    constexpr int kTasks = 10;
    std::latch all_running(kTasks);
    std::vector<std::promise<void>> done(kTasks);
    for (int i = 0; i < kTasks; ++i)
        rt.spawn("waits", [&, i] {
            all_running.arrive_and_wait();
            done[i].set_value();
        });
    for (auto& d : done) ASSERT_EQ(d.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_GE(rt.worker_count(), static_cast<std::size_t>(kTasks));
}

TEST(BoundedLane, RunsEveryJobWithNoMoreAtOnceThanItsLimit) {
    LogCapture log;
    auto lane = BoundedLane::make("lane test", 3);
    constexpr int kJobs = 24;
    std::mutex mutex;
    int running = 0, most = 0;
    std::latch finished(kJobs);
    for (int i = 0; i < kJobs; ++i)
        lane->post([&, i] {
            {
                std::lock_guard lock(mutex);
                most = std::max(most, ++running);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            {
                std::lock_guard lock(mutex);
                --running;
            }
            finished.count_down();
            if (i == 5) throw std::runtime_error("job five failed");
        });
    finished.wait();
    EXPECT_EQ(most, 3) << "three run side by side, never more";
    // A failing job is logged and the lane goes on with the rest.
    EXPECT_TRUE(test::wait_until([&] { return log.contains("Task lane test failed: job five failed"); }));
    std::promise<void> after;
    lane->post([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace quorvane::core
