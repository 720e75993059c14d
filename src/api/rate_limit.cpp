#include "api/rate_limit.hpp"

namespace quorvane::api {

bool RateLimiter::check(std::string_view token, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(token);
    if (it == windows_.end()) it = windows_.emplace(std::string(token), std::deque<Clock::time_point>{}).first;
    auto& instants = it->second;
    // An instant at or after `now` is of age 0 and stays.
    std::erase_if(instants, [now](Clock::time_point t) { return now > t && now - t >= kRateWindow; });
    if (instants.size() >= kRateLimit) return false;
    instants.push_back(now);
    return true;
}

bool check_rate_limit(std::string_view token) {
    // Never destroyed: a request may still be checked while the process exits.
    static auto* limiter = new RateLimiter();
    return limiter->check(token, RateLimiter::Clock::now());
}

}  // namespace quorvane::api
