#pragma once
// What every handler and the token check get: the application handle, the
// API's own database connection (token checks and every write), the pool of
// reading connections that the read-only routes borrow from, and the large
// answers kept between requests. All are shared by the requests of one server.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/answer_cache.hpp"
#include "api/http_message.hpp"
#include "api/token_checks.hpp"
#include "core/app_handle.hpp"
#include "core/bounded_lane.hpp"
#include "core/guarded.hpp"
#include "db/database.hpp"
#include "db/reader_pool.hpp"

namespace quorvane::api {

struct ApiState {
    core::AppHandlePtr app;
    std::shared_ptr<core::Guarded<db::Database>> db;
    std::shared_ptr<db::ReaderPool> readers;
    std::shared_ptr<AnswerCache> answers;
    // Token checks run together on the writing connection.
    std::shared_ptr<TokenChecks> token_checks;
    // Where the read-only routes' handlers run: as many at once as there are readers.
    std::shared_ptr<core::BoundedLane> read_lane;
};

// The state of a server whose writing connection is `writer`; its readers open
// on the same file.
ApiState make_api_state(core::AppHandlePtr app, db::Database writer);

// A reading connection for one request's reads. Refused like the writing
// connection's lock once that lock is poisoned, or when no reader can open.
std::expected<db::PooledReader, std::string> read_connection(const ApiState& state);

// A read-only route's answer of status 200 kept under `key` while no commit
// has happened since it was read; otherwise `read` makes it (a JSON body, or
// the refusal to answer with, which is never kept), once for all the requests
// that miss it together.
using AnswerReader = std::function<std::expected<std::string, ApiResponse>()>;
ApiResponse kept_json_answer(const ApiState& state, std::string key, const AnswerReader& read);
// kept_json_answer's answer when it needs no read: the answer kept under
// `key`, or the refusal of a poisoned writer. Never waits on the database.
// `read_again` tells the one request that is to have a kept answer past half
// its life read again (read_kept_answer_again), off the connection's thread.
std::optional<ApiResponse> find_kept_answer(const ApiState& state, std::string_view key, bool& read_again);
// Reads the answer kept under `key` again and keeps it; may wait on the database.
void read_kept_answer_again(const ApiState& state, std::string key, const AnswerReader& read);

}  // namespace quorvane::api
