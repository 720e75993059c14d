#pragma once
// Helpers shared by the language-model tests.
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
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

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// True when this process has no child at all, running or zombie.
inline bool has_no_children() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// The application keeps the manager behind a lock whose lock() gives an
// expected access; this stands in for it with a plain mutex.
class LockedServer {
public:
    class Access {
    public:
        Access(std::unique_lock<std::mutex> lock, summarization::LlamaServer& server)
            : lock_(std::move(lock)), server_(&server) {}
        summarization::LlamaServer* operator->() const { return server_; }
        summarization::LlamaServer& operator*() const { return *server_; }

    private:
        std::unique_lock<std::mutex> lock_;
        summarization::LlamaServer* server_;
    };

    std::expected<Access, std::string> lock() {
        std::unique_lock lock(mutex_);
        if (poisoned) return std::unexpected(std::string("poisoned"));
        return Access(std::move(lock), server_);
    }

    bool poisoned = false;

private:
    std::mutex mutex_;
    summarization::LlamaServer server_;
};

}  // namespace quorvane::test
