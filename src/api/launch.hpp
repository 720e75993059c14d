#pragma once
// Starting the local HTTP API. Placeholder: the local API subsystem fills it in.
#include <cstdint>
#include <optional>
#include <string>

#include "core/app_handle.hpp"

namespace quorvane::api {

struct ApiServerStatus {
    bool enabled = false;
    std::optional<std::uint16_t> port;
    std::optional<std::string> token;
};

// Binds `port` or one of the ten above it and starts serving.
TextResult<ApiServerStatus> launch_api_server(const core::AppHandlePtr& app, std::uint16_t port);

}  // namespace quorvane::api
