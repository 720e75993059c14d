#pragma once
// Helpers shared by the language-model tests.
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/guarded.hpp"
#include "support/log_capture.hpp"
#include "support/poison.hpp"
#include "support/test_paths.hpp"
#include "support/wait_until.hpp"
#include "summarization/llama_server.hpp"

namespace quorvane::test {

inline std::filesystem::path tiny_llama_model() { return std::filesystem::path(QV_FIXTURE_DIR) / "tiny-llama.gguf"; }
inline std::filesystem::path standin_server() {
    return std::filesystem::path(QV_SOURCE_DIR) / "tests/llm/standin-llama-server";
}

// How many of the messages logged under `target` begin with `prefix`.
inline int count_starting(const LogCapture& log, std::string_view target, std::string_view prefix) {
    int n = 0;
    for (const auto& m : log.messages(target)) n += m.starts_with(prefix) ? 1 : 0;
    return n;
}

// True when this process has no child at all, running or zombie. The look
// leaves a zombie in place (WNOWAIT): reaping it here would take its exit
// status from the code under test.
inline bool has_no_children() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// The manager behind the application's kind of lock.
using GuardedServer = core::Guarded<summarization::LlamaServer>;

}  // namespace quorvane::test
