#pragma once
// Starting and stopping the local HTTP API. Starts and stops are serialised
// (a start whose launch ends after a stop would otherwise leave the API
// running after "stop"); the commands and the start-up go through here.
#include <cstdint>

#include "core/api_server.hpp"

namespace quorvane::api {

using core::ApiServerStatus;

// Starts a server from `port` (or one of the ten above it), records
// `api_enabled` "true" and the bound port, makes sure an active token exists
// and stores the handle, shutting down one it replaces.
TextResult<ApiServerStatus> launch_api_server(const core::AppHandlePtr& app, std::uint16_t port);
// Shuts down a running server first, then launches.
TextResult<ApiServerStatus> start_api_server(const core::AppHandlePtr& app, std::uint16_t port);
// Shuts down a running server and records `api_enabled` "false".
TextResult<ApiServerStatus> stop_api_server(const core::AppHandlePtr& app);
// Whether a server runs, its port, and the active token either way.
TextResult<ApiServerStatus> get_api_status(const core::AppHandlePtr& app);

// The four above, for the program to install into the state.
core::ApiControl api_control();

}  // namespace quorvane::api
