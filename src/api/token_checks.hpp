#pragma once
// The token checks of concurrent requests, made together: each request's
// lookup and use record join those waiting at that moment, and one round runs
// them all on the writing connection with one commit. Under load that is one
// write to the database for many requests instead of one each, with the
// connection's lock taken once for all of them.
//
// A token that a round found active stays known while no commit of the
// process has happened since that round read it, and for at most a second
// (another process's revocation raises no count): a request with a known
// token is admitted at once, without waiting for the database, and its use is
// recorded by the next round. Rounds follow one another until nothing is left
// to record; stopping the server records what is left and defers no more.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/guarded.hpp"
#include "db/api_tokens.hpp"
#include "db/database.hpp"

namespace quorvane::api {

enum class TokenCheck {
    Admitted,   // an active token; this use is recorded
    Refused,    // no active token of that text, or its use could not be recorded
    LockError,  // the writing connection's lock is poisoned
};

class TokenChecks : public std::enable_shared_from_this<TokenChecks> {
public:
    using Clock = std::chrono::steady_clock;
    using Done = std::move_only_function<void(TokenCheck)>;

    explicit TokenChecks(std::shared_ptr<core::Guarded<db::Database>> writer) : writer_(std::move(writer)) {}
    // Records the uses still deferred.
    ~TokenChecks();
    TokenChecks(const TokenChecks&) = delete;
    TokenChecks& operator=(const TokenChecks&) = delete;

    // Returns once the check of `token` is made and its use committed.
    TokenCheck check(std::string_view token);
    // Queues the check of `token`; `done` gets its outcome on a worker of the
    // task runtime once the use is committed. Never waits on the database.
    void check_async(std::string token, Done done);
    // Admitted when `token` is known active (see above), its use deferred;
    // nothing when it has to be checked.
    std::optional<TokenCheck> check_known(std::string_view token);
    // Records every deferred use before it returns and defers none from then
    // on: every later request waits for its own record, as without this.
    void stop_deferring();

    static constexpr std::chrono::seconds kKnownFor{1};

private:
    struct Queued {
        std::string token;
        Done done;
    };
    struct Known {
        std::int64_t id;
        std::uint64_t generation;  // the commit count loaded before the round's reads
        Clock::time_point read_at;
    };
    // Queues a check; true when the caller is to run the round.
    bool queue_locked(std::string token, Done done);
    void spawn_rounds_locked();
    // Runs rounds while something is queued or deferred; with `one`, a single
    // round and hands what came meanwhile to a worker.
    void run_rounds(bool one);
    // One round's outcomes, in the order of `batch`.
    std::vector<TokenCheck> run(const std::vector<Queued>& batch, std::vector<db::ApiTokenUse>& uses);

    std::shared_ptr<core::Guarded<db::Database>> writer_;
    std::mutex mutex_;
    std::condition_variable idle_;  // a round ended
    std::vector<Queued> queued_;
    std::vector<db::ApiTokenUse> deferred_;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Known, TextHash, std::equal_to<>> known_;
    Clock::time_point last_sweep_{};
    std::size_t uses_in_round_ = 0;  // deferred uses that the running round is recording
    bool running_ = false;
    bool deferring_ = true;
};

}  // namespace quorvane::api
