/*
 * Registers a log observer that copies each line it receives into a vector. Callbacks and queries
 * share one mutex, so lines may arrive from other threads while a test reads.
 */
#pragma once
// Collects the log lines of the process while it lives.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log.hpp"

namespace quorvane::test {

struct LoggedLine {
    logging::Level level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    LogCapture()
        : handle_([this](logging::Level level, std::string_view target, std::string_view message) {
              std::lock_guard lock(mutex_);
              lines_.push_back({level, std::string(target), std::string(message)});
          }) {}

    std::vector<LoggedLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> messages(std::string_view target) const {
        std::vector<std::string> out;
        // lines() returns a copy, so the mutex is already released while the messages are
        // filtered.
        for (const auto& l : lines()) {
            if (l.target == target) out.push_back(l.message);
        }
        return out;
    }
    bool contains(std::string_view target, std::string_view message) const {
        auto m = messages(target);
        return std::ranges::find(m, message) != m.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LoggedLine> lines_;
    // Declared last: it is built after the mutex and vector its callback uses, and destroyed
    // before them.
    logging::ObserverHandle handle_;
};

}  // namespace quorvane::test
