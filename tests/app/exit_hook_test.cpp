#include "app/exit_hook.hpp"

#include <gtest/gtest.h>

#include "core/app_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/poison.hpp"

namespace quorvane {
namespace {

class ExitHook : public test::AppTest {};

TEST_F(ExitHook, WithNothingRunningLeavesTheManagerIdle) {
    app::run_exit_hook(*state);
    auto server = state->llm_server.lock();
    ASSERT_TRUE(server);
    EXPECT_FALSE((*server)->pid());
    EXPECT_FALSE((*server)->model_path());
    EXPECT_EQ((*server)->ctx_size(), 0u);
}

TEST_F(ExitHook, PoisonedServerLockIsLoggedNotFatal) {
    test::poison(state->llm_server);
    test::LogCapture log;
    app::run_exit_hook(*state);
    EXPECT_TRUE(log.contains("Language-model server not stopped at exit: poisoned lock: another task failed inside"));
}

}  // namespace
}  // namespace quorvane
