#pragma once
// The local HTTP API sits above the core and the commands (its routes run the
// commands' routines). The core knows of it only what the shared state, the
// start-up and the settings page's commands need: a running server as an
// opaque handle, and the operations the program installs into the state when
// it builds it.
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

// {"enabled", "port", "token"}, absent values null: the settings page's record.
Json api_server_status_json(const ApiServerStatus& status);

// The local API's operations, as the layer above provides them.
struct ApiControl {
    using Start = std::function<TextResult<ApiServerStatus>(const AppHandlePtr& app, std::uint16_t port)>;
    using Query = std::function<TextResult<ApiServerStatus>(const AppHandlePtr& app)>;
    // Binds `port` or one of the ten above it and starts serving (the start-up's autostart).
    Start launch;
    // Replaces a running server.
    Start start;
    Query stop;
    Query status;
};

}  // namespace quorvane::core
