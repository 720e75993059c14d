#pragma once
// Starting the local HTTP API. Placeholder: the local API subsystem fills it in.
#include <cstdint>

#include "core/api_server.hpp"

namespace quorvane::api {

// Binds `port` or one of the ten above it and starts serving; the program
// installs it into the state as its core::ApiLauncher.
TextResult<core::ApiServerStatus> launch_api_server(const core::AppHandlePtr& app, std::uint16_t port);

}  // namespace quorvane::api
