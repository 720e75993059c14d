#include "api/token_checks.hpp"

#include "db/api_tokens.hpp"

namespace quorvane::api {

TokenCheck TokenChecks::check(std::string_view token) {
    using State = Waiting::State;
    Waiting self;
    self.token = std::string(token);
    std::unique_lock lock(mutex_);
    queued_.push_back(&self);
    if (running_) {
        self.woken.wait(lock, [&] { return self.state != State::Queued; });
    } else {
        running_ = true;
        self.state = State::Leading;
    }
    if (self.state == State::Leading) {
        // Every check queued now, this request's own among them.
        auto batch = std::exchange(queued_, {});
        lock.unlock();
        auto outcomes = run(batch);
        lock.lock();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            batch[i]->outcome = outcomes[i];
            batch[i]->state = State::Done;
            if (batch[i] != &self) batch[i]->woken.notify_one();
        }
        // The first request that queued meanwhile runs the next batch.
        if (queued_.empty()) {
            running_ = false;
        } else {
            queued_.front()->state = State::Leading;
            queued_.front()->woken.notify_one();
        }
    }
    return self.outcome;
}

std::vector<TokenCheck> TokenChecks::run(const std::vector<Waiting*>& batch) {
    std::vector<std::string> tokens;
    tokens.reserve(batch.size());
    for (const auto* w : batch) tokens.push_back(w->token);
    try {
        auto db = writer_->lock();
        if (!db) return std::vector(batch.size(), TokenCheck::LockError);
        auto found = db::validate_api_tokens(**db, tokens);
        if (!found) return std::vector(batch.size(), TokenCheck::Refused);
        std::vector<TokenCheck> outcomes;
        outcomes.reserve(found->size());
        for (const auto& token : *found) outcomes.push_back(token ? TokenCheck::Admitted : TokenCheck::Refused);
        return outcomes;
    } catch (...) {
        // The waiting requests are answered even so; the lock marks the failure for later ones.
        return std::vector(batch.size(), TokenCheck::LockError);
    }
}

}  // namespace quorvane::api
