#pragma once
// The local HTTP server: one listener on 127.0.0.1 serving HTTP/1.1 and
// HTTP/2 over cleartext with prior knowledge (the first bytes of a
// connection tell which), one task per connection on the program's runtime.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "api/router.hpp"
#include "api/server_handle.hpp"
#include "core/app_handle.hpp"
#include "error.hpp"

namespace quorvane::api {

// What keeps slow or idle clients from holding connections for ever.
struct ServerLimits {
    // From a connection's first byte, or a kept-alive connection's next one, to a complete header.
    std::chrono::milliseconds header_timeout{10'000};
    // A kept-alive connection with nothing under way is closed after this.
    std::chrono::milliseconds idle_timeout{60'000};
    // Reading a body, or writing an answer.
    std::chrono::milliseconds transfer_timeout{30'000};
    // Connections open at once; one more is answered 503 and closed.
    std::size_t max_connections = 512;
    // Bytes of one request's header.
    std::uint32_t max_header_bytes = 16 * 1024;
};

// The first port and the last one tried: ten above the first, at most 65535.
struct PortRange {
    std::uint16_t first;
    std::uint16_t last;
};
PortRange port_range(std::uint16_t first);

// Opens the API's own connection, builds the router, binds the first free port
// of the range and starts serving. Logs the listening line.
TextResult<ApiServerHandle> spawn_api_server(const core::AppHandlePtr& app, std::uint16_t first_port,
                                             ServerLimits limits = {});

// Serves `router` on 127.0.0.1 from the first free port of the range; for
// callers that bring their own router.
TextResult<ApiServerHandle> serve_router(std::shared_ptr<const ApiRouter> router, std::uint16_t first_port,
                                         ServerLimits limits = {});

}  // namespace quorvane::api
