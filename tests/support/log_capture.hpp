/*
 * Hands the logger an observer that copies the lines it is given into a list under a mutex. Tests
 * read that list as a copy, search it, or wait on it with a timeout while new lines wake them.
 */
#pragma once
// Collects the log lines that pass the filter while it lives ("target: message")
// and lets a test wait for one to appear.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log.hpp"

namespace quorvane::test {

class LogCapture {
public:
    struct Line {
        logging::Level level;
        std::string target;
        std::string message;
    };

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The messages logged under exactly `target`, in order.
    std::vector<std::string> messages(std::string_view target) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_)
            if (l.target == target) out.push_back(l.message);
        return out;
    }
    bool contains(std::string_view text) const {
        std::lock_guard lock(mutex_);
        return find_locked(text);
    }
    // Lines captured before the call count too; false means the timeout passed without a match.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return find_locked(text); });
    }

private:
    // The caller must hold mutex_, which one thread cannot lock twice. The text may span the
    // joint: target "net" with message "up" matches "net: u".
    bool find_locked(std::string_view text) const {
        for (const auto& l : lines_)
            if ((l.target + ": " + l.message).find(text) != std::string::npos) return true;
        return false;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Line> lines_;
    // Declared last, so it is built after and destroyed before the members its callback uses.
    logging::ObserverHandle handle_{[this](logging::Level level, std::string_view target, std::string_view message) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, std::string(target), std::string(message)});
        }
        changed_.notify_all();
    }};
};

}  // namespace quorvane::test
