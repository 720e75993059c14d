/*
 * Builds error replies that several routes share; a failed session lookup becomes one fixed 404,
 * so its underlying error does not reach the caller.
 */
#include "api/replies.hpp"

#include "core/guarded.hpp"

namespace quorvane::api {

StatusReply poisoned_lock_response() { return {500, std::string(core::kPoisonedLockText)}; }

std::expected<db::SessionResponse, StatusReply> find_session_response(db::Database& db, std::int64_t id) {
    auto found = db::get_session_response(db, id);
    if (!found) return std::unexpected(StatusReply{404, "Session not found"});
    return std::move(*found);
}

}  // namespace quorvane::api
