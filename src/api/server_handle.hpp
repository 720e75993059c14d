#pragma once
// The running local HTTP server's shutdown signal and bound port.
// Placeholder: the local API subsystem fills it in.
#include <cstdint>

namespace quorvane::api {

struct ApiServerHandle {
    std::uint16_t port = 0;
};

}  // namespace quorvane::api
