#pragma once
// What every handler and the token check get: the application handle and the
// API's own database connection, shared by all requests of one server.
#include <memory>

#include "core/app_handle.hpp"
#include "core/guarded.hpp"
#include "db/database.hpp"

namespace quorvane::api {

struct ApiState {
    core::AppHandlePtr app;
    std::shared_ptr<core::Guarded<db::Database>> db;
};

}  // namespace quorvane::api
