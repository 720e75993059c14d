#pragma once
// The local HTTP API sits above the core and the commands (its routes run the
// commands' routines). The core knows of it only what the shared state and
// start-up need: a running server as an opaque handle, and the launcher the
// program installs into the state when it builds it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_handle.hpp"

namespace quorvane::core {

// A running local API server; destroying it shuts the server down.
class ApiServerHandle {
public:
    virtual ~ApiServerHandle() = default;
    virtual std::uint16_t port() const = 0;
};

struct ApiServerStatus {
    bool enabled = false;
    std::optional<std::uint16_t> port;
    std::optional<std::string> token;
};

// Binds `port` or one of the ten above it and starts serving.
using ApiLauncher = std::function<TextResult<ApiServerStatus>(const AppHandlePtr& app, std::uint16_t port)>;

}  // namespace quorvane::core
