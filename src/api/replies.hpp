#pragma once
// The local API's answers that are not records: an HTTP status with the error
// text the API answers with, for the cases shared by several routes.
#include <cstdint>
#include <expected>
#include <string>

#include "db/database.hpp"
#include "db/sessions.hpp"

namespace quorvane::api {

struct StatusReply {
    std::uint16_t status;
    std::string text;
    bool operator==(const StatusReply&) const = default;
};

// When a lock's earlier holder failed: (500, the poisoned-lock text).
StatusReply poisoned_lock_response();

// The session's record; every failure, a missing row included, is (404, "Session not found").
std::expected<db::SessionResponse, StatusReply> find_session_response(db::Database& db, std::int64_t id);

}  // namespace quorvane::api
