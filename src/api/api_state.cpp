/*
 * Builds the state that a server's requests share and answers read-only routes through the answer
 * cache. find_kept_answer serves what needs no read, kept_json_answer reads on a miss, and
 * read_kept_answer_again renews an entry still being served. The three use the cache only when the
 * writer is not poisoned, a cache is present and the commit signal is complete.
 */
#include "api/api_state.hpp"

#include "api/responses.hpp"
#include "db/commit_signal.hpp"

namespace quorvane::api {

ApiState make_api_state(core::AppHandlePtr app, db::Database writer) {
    // The order matters: the pool needs data_dir() before writer is moved away, and the lane needs
    // max_open() before readers is.
    auto readers = std::make_shared<db::ReaderPool>(writer.data_dir());
    auto read_lane = core::BoundedLane::make("api read", readers->max_open());
    auto guarded = std::make_shared<core::Guarded<db::Database>>(std::move(writer));
    auto token_checks = std::make_shared<TokenChecks>(guarded);
    return ApiState{std::move(app),          std::move(guarded),       std::move(readers),
                    std::make_shared<AnswerCache>(), std::move(token_checks), std::move(read_lane)};
}

std::expected<db::PooledReader, std::string> read_connection(const ApiState& state) {
    if (state.db->is_poisoned()) return std::unexpected(std::string(core::kPoisonedLockText));
    auto reader = state.readers->borrow();
    if (!reader) return std::unexpected(reader.error().text());
    return std::move(*reader);
}

std::optional<ApiResponse> find_kept_answer(const ApiState& state, std::string_view key, bool& read_again) {
    // Reset first, so the caller's flag is false on the paths that return no kept body.
    read_again = false;
    if (state.db->is_poisoned()) return error_response(500, kLockErrorText);
    if (!state.answers || !db::commit_signal_complete()) return std::nullopt;
    auto found = state.answers->find(key, db::commit_generation());
    if (!found.body) return std::nullopt;
    read_again = found.read_again;
    return make_response(200, kJsonType, std::move(found.body));
}

namespace {

// The answer's body as a kept body, or nullptr with the refusal in `refused`.
AnswerCache::Read shared_read(const AnswerReader& read, std::optional<ApiResponse>& refused) {
    // Both captures are references, so the returned function must not outlive the call it is made
    // for. Its users pass it straight to the cache, which runs it before returning.
    return [&read, &refused]() -> std::shared_ptr<const std::string> {
        auto text = read();
        if (!text) {
            refused = std::move(text.error());
            return nullptr;
        }
        return std::make_shared<const std::string>(std::move(*text));
    };
}

}  // namespace

void read_kept_answer_again(const ApiState& state, std::string key, const AnswerReader& read) {
    if (!state.answers || state.db->is_poisoned() || !db::commit_signal_complete()) return;
    // Loaded before the read begins: see db/commit_signal.hpp.
    const auto generation = db::commit_generation();
    // A refusal is dropped with this local; the kept entry stays as it was and ages out.
    std::optional<ApiResponse> refused;
    (void)state.answers->read(std::move(key), generation, shared_read(read, refused));
}

ApiResponse kept_json_answer(const ApiState& state, std::string key, const AnswerReader& read) {
    // A poisoned writer refuses every read, kept or not.
    if (state.db->is_poisoned()) return error_response(500, kLockErrorText);
    const bool keep = state.answers && db::commit_signal_complete();
    // Loaded before any read begins: see db/commit_signal.hpp.
    const auto generation = db::commit_generation();
    // Without the cache each request makes its own read, and nothing is shared or kept.
    if (!keep) {
        auto body = read();
        if (!body) return std::move(body.error());
        return make_response(200, kJsonType, std::move(*body));
    }
    std::optional<ApiResponse> refused;
    auto body = state.answers->find_or_read(std::move(key), generation, shared_read(read, refused));
    if (body) return make_response(200, kJsonType, std::move(body));
    // The dereference relies on find_or_read giving nullptr only after this caller's own read
    // refused, which fills refused. A refusal met by another caller leads to a read of our own
    // first.
    return std::move(*refused);
}

}  // namespace quorvane::api
