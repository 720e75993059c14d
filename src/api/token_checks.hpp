#pragma once
// The token checks of concurrent requests, made together: each request's
// lookup and use record join those waiting at that moment, and one of the
// waiting requests runs them all on the writing connection with one commit.
// Under load that is one write to the database for many requests instead of
// one each, with the connection's lock taken once for all of them.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.hpp"
#include "db/database.hpp"

namespace quorvane::api {

enum class TokenCheck {
    Admitted,   // an active token; this use is recorded
    Refused,    // no active token of that text, or its use could not be recorded
    LockError,  // the writing connection's lock is poisoned
};

class TokenChecks {
public:
    explicit TokenChecks(std::shared_ptr<core::Guarded<db::Database>> writer) : writer_(std::move(writer)) {}

    // Returns once the check of `token` is made and its use committed.
    TokenCheck check(std::string_view token);

private:
    // A request waiting for its check, on its own stack; read and written under the mutex.
    struct Waiting {
        enum class State { Queued, Leading, Done };
        std::string token;
        State state = State::Queued;
        TokenCheck outcome = TokenCheck::Refused;
        std::condition_variable woken;  // only this request is woken: its outcome is in, or it runs the next batch
    };
    std::vector<TokenCheck> run(const std::vector<Waiting*>& batch);

    std::shared_ptr<core::Guarded<db::Database>> writer_;
    std::mutex mutex_;
    std::vector<Waiting*> queued_;
    bool running_ = false;
};

}  // namespace quorvane::api
