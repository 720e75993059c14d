/*
 * Exercises a lock that owns the value it protects and whose lock() returns either a holder or an
 * error. An exception that starts while a holder is alive marks the lock, and later attempts are
 * refused, also from other threads. The cases cover mutual exclusion, marking, exceptions that
 * must not mark, and a failing runtime task.
 */
#include "core/guarded.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/runtime.hpp"

namespace quorvane::core {
namespace {

// Eight threads add 10000 each, so 80000 is reached only if no increment is lost to an unguarded
// read and write.
TEST(Guarded, SerialisesHoldersAcrossThreads) {
    Guarded<long> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                auto c = counter.lock();
                // ASSERT_TRUE returns from this lambda only; a thread that is refused stops
                // counting and the total then falls short.
                ASSERT_TRUE(c);
                **c += 1;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(**counter.lock(), 80000);
    EXPECT_FALSE(counter.is_poisoned());
}

TEST(Guarded, ExceptionWhileHeldMarksTheLockForGoodAndKeepsTheValue) {
    Guarded<std::vector<int>> values;
    EXPECT_THROW(
        {
            auto v = values.lock();
            v->get().push_back(1);
            throw std::runtime_error("holder failed");
        },
        std::runtime_error);
    EXPECT_TRUE(values.is_poisoned());
    // The second round shows that a refused attempt does not clear the mark.
    for (int i = 0; i < 2; ++i) {
        auto again = values.lock();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    }
}

TEST(Guarded, ExceptionAfterReleaseOrAlreadyInFlightDoesNotMark) {
    Guarded<int> value(1);
    try {
        { auto v = value.lock(); **v = 2; }
        throw std::runtime_error("after release");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.is_poisoned());

    // A lock taken and released cleanly during another exception's unwinding.
    struct TakesLockInDestructor {
        // The destructor takes and releases the lock while another exception is unwinding. Marking
        // must therefore depend on whether an exception began during the hold, not merely on one
        // being in flight at release.
        Guarded<int>& g;
        ~TakesLockInDestructor() { **g.lock() = 3; }
    };
    try {
        TakesLockInDestructor t{value};
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.is_poisoned());
    EXPECT_EQ(**value.lock(), 3);
}

TEST(Guarded, TaskThatFailsWhileHoldingPoisonsForOtherTasks) {
    Guarded<int> value(0);
    std::promise<void> done;
    runtime().spawn("poisoner", [&] {
        // Declared before the holder, so it is destroyed after it. When the promise is set, the
        // lock has already been released and marked, and the reader cannot run too early.
        struct Signal {
            std::promise<void>& p;
            ~Signal() { p.set_value(); }
        } signal{done};
        auto v = value.lock();
        **v = 7;
        throw std::runtime_error("task failed inside");
    });
    done.get_future().wait();
    auto other = runtime().spawn_blocking("reader", [&] { return value.lock().has_value(); });
    auto joined = other.get();
    // The outer result says the job itself finished; the inner bool is what lock() reported.
    ASSERT_TRUE(joined);
    EXPECT_FALSE(*joined);
}

}  // namespace
}  // namespace quorvane::core
