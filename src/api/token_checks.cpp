#include "api/token_checks.hpp"

#include <future>

#include "core/runtime.hpp"
#include "db/commit_signal.hpp"
#include "logging/log.hpp"

namespace quorvane::api {
namespace {

constexpr std::string_view kTarget = "quorvane_lib::api::server";
// Known tokens beyond this many are swept of the expired ones, at most once
// in a known token's lifetime (a sweep holds the lock that every request's
// check takes, and a token lives a second at most); beyond the upper bound
// all are forgotten.
constexpr std::size_t kSweepAbove = 4096;
constexpr std::size_t kForgetAbove = 1 << 16;

std::chrono::sys_seconds utc_now() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

}  // namespace

TokenChecks::~TokenChecks() {
    if (deferred_.empty()) return;
    std::vector<Queued> none;
    (void)run(none, deferred_);
    if (!deferred_.empty())
        logging::warn(kTarget, "{} uses of API tokens could not be recorded", deferred_.size());
}

bool TokenChecks::queue_locked(std::string token, Done done) {
    queued_.push_back({std::move(token), std::move(done)});
    if (running_) return false;
    running_ = true;
    return true;
}

void TokenChecks::spawn_rounds_locked() {
    core::runtime().spawn("api token checks", [self = shared_from_this()] { self->run_rounds(false); });
}

TokenCheck TokenChecks::check(std::string_view token) {
    std::promise<TokenCheck> promise;
    auto outcome = promise.get_future();
    bool lead = false;
    {
        std::lock_guard lock(mutex_);
        lead = queue_locked(std::string(token), [&promise](TokenCheck c) { promise.set_value(c); });
    }
    if (lead) run_rounds(true);
    return outcome.get();
}

void TokenChecks::check_async(std::string token, Done done) {
    std::lock_guard lock(mutex_);
    if (queue_locked(std::move(token), std::move(done))) spawn_rounds_locked();
}

std::optional<TokenCheck> TokenChecks::check_known(std::string_view token) {
    if (!db::commit_signal_complete() || writer_->is_poisoned()) return std::nullopt;
    // Loaded before the lookup: a revocation committed earlier has raised it.
    const auto generation = db::commit_generation();
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (!deferring_) return std::nullopt;
    auto it = known_.find(token);
    if (it == known_.end() || it->second.generation != generation || now - it->second.read_at >= kKnownFor)
        return std::nullopt;
    deferred_.push_back({it->second.id, utc_now()});
    if (!running_) {
        running_ = true;
        spawn_rounds_locked();
    }
    return TokenCheck::Admitted;
}

void TokenChecks::stop_deferring() {
    std::unique_lock lock(mutex_);
    deferring_ = false;
    known_.clear();
    // Only rounds that carry deferred uses are waited for: a check waiting on
    // a locked database file does not hold the stop up.
    idle_.wait(lock, [this] { return uses_in_round_ == 0 && (deferred_.empty() || !running_); });
    if (deferred_.empty()) return;
    // Left by a round that failed: one more try now.
    running_ = true;
    lock.unlock();
    run_rounds(true);
    lock.lock();
    idle_.wait(lock, [this] { return uses_in_round_ == 0; });
    if (!deferred_.empty())
        logging::warn(kTarget, "{} uses of API tokens could not be recorded yet", deferred_.size());
}

void TokenChecks::run_rounds(bool one) {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto batch = std::exchange(queued_, {});
        auto uses = std::exchange(deferred_, {});
        uses_in_round_ = uses.size();
        lock.unlock();
        const auto outcomes = run(batch, uses);
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(outcomes[i]);
        lock.lock();
        // Uses that could not be recorded wait for the next round; alone they start none.
        const bool recorded = uses.empty();
        deferred_.insert(deferred_.begin(), uses.begin(), uses.end());
        uses_in_round_ = 0;
        const bool done = queued_.empty() && (deferred_.empty() || !recorded);
        if (done) running_ = false;
        idle_.notify_all();
        if (done) return;
        if (one) {
            spawn_rounds_locked();
            return;
        }
    }
}

std::vector<TokenCheck> TokenChecks::run(const std::vector<Queued>& batch, std::vector<db::ApiTokenUse>& uses) {
    std::vector<std::string> tokens;
    tokens.reserve(batch.size());
    for (const auto& q : batch) tokens.push_back(q.token);
    const bool can_know = db::commit_signal_complete();
    // Loaded before the round's reads: see db/commit_signal.hpp.
    const auto generation = db::commit_generation();
    const auto read_at = Clock::now();
    auto failed = [&](TokenCheck outcome) {
        // Nothing is admitted unseen until a round records again.
        std::lock_guard lock(mutex_);
        known_.clear();
        return std::vector(batch.size(), outcome);
    };
    try {
        auto db = writer_->lock();
        if (!db) return failed(TokenCheck::LockError);
        auto found = db::validate_api_tokens(**db, tokens, uses);
        if (!found) return failed(TokenCheck::Refused);
        uses.clear();
        std::vector<TokenCheck> outcomes;
        outcomes.reserve(found->size());
        std::lock_guard lock(mutex_);
        if (known_.size() > kSweepAbove && read_at - last_sweep_ >= kKnownFor) {
            last_sweep_ = read_at;
            std::erase_if(known_, [&](const auto& k) {
                return k.second.generation != generation || read_at - k.second.read_at >= kKnownFor;
            });
        }
        if (known_.size() > kForgetAbove) known_.clear();
        for (std::size_t i = 0; i < found->size(); ++i) {
            const auto& token = (*found)[i];
            outcomes.push_back(token ? TokenCheck::Admitted : TokenCheck::Refused);
            if (token && can_know && deferring_) known_[tokens[i]] = {token->id, generation, read_at};
            else known_.erase(tokens[i]);
        }
        return outcomes;
    } catch (...) {
        // The waiting requests are answered even so; the lock marks the failure for later ones.
        return failed(TokenCheck::LockError);
    }
}

}  // namespace quorvane::api
