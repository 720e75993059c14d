#pragma once
// The per-token sliding-window rate limit of the protected routes: at most 60
// admitted requests in any 60 seconds. Refused requests are not recorded, and
// the windows outlive every server the process starts.
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::api {

inline constexpr std::chrono::seconds kRateWindow{60};
inline constexpr std::size_t kRateLimit = 60;

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // True when admitted (and recorded at `now`), false when refused.
    bool check(std::string_view token, Clock::time_point now);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Clock::time_point>, Hash, std::equal_to<>> windows_;
};

// The process's one limiter, checked at the current instant.
bool check_rate_limit(std::string_view token);

}  // namespace quorvane::api
