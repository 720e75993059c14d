#include "api/token_checks.hpp"

#include <algorithm>

#include "db/api_tokens.hpp"

namespace quorvane::api {

TokenCheck TokenChecks::check(std::string_view token) {
    Waiting self{std::string(token)};
    std::unique_lock lock(mutex_);
    queued_.push_back(&self);
    while (!self.done) {
        if (running_) {
            finished_.wait(lock);
            continue;
        }
        // Nobody runs a batch: this request runs every check queued now, its own
        // among them, then leaves the next batch to one of the waiting requests.
        running_ = true;
        auto batch = std::exchange(queued_, {});
        lock.unlock();
        run(batch);
        lock.lock();
        running_ = false;
        finished_.notify_all();
    }
    return self.outcome;
}

void TokenChecks::run(const std::vector<Waiting*>& batch) {
    // The outcomes are written under the mutex, where their waiters read them.
    auto finish = [&](auto outcome_of) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            batch[i]->outcome = outcome_of(i);
            batch[i]->done = true;
        }
    };
    std::vector<std::string> tokens;
    tokens.reserve(batch.size());
    for (const auto* w : batch) tokens.push_back(w->token);
    try {
        auto db = writer_->lock();
        if (!db) return finish([](std::size_t) { return TokenCheck::LockError; });
        auto found = db::validate_api_tokens(**db, tokens);
        if (!found) return finish([](std::size_t) { return TokenCheck::Refused; });
        finish([&](std::size_t i) { return (*found)[i] ? TokenCheck::Admitted : TokenCheck::Refused; });
    } catch (...) {
        // The waiting requests are answered even so; the lock marks the failure for later ones.
        finish([](std::size_t) { return TokenCheck::LockError; });
    }
}

}  // namespace quorvane::api
