/*
 * Moves the stop signal between handles so that one handle at a time can send it.
 */
#include "api/server_handle.hpp"

#include <utility>

#include "logging/log.hpp"

namespace quorvane::api {

// A moved-from `std::function` may keep its target, hence the explicit null.
ApiServerHandle::ApiServerHandle(ApiServerHandle&& other) noexcept
    : port_(other.port_), shutdown_tx_(std::exchange(other.shutdown_tx_, nullptr)) {}

ApiServerHandle& ApiServerHandle::operator=(ApiServerHandle&& other) noexcept {
    if (this != &other) {
        // Stops the server this handle had before its signal is overwritten.
        shutdown();
        port_ = other.port_;
        shutdown_tx_ = std::exchange(other.shutdown_tx_, nullptr);
    }
    return *this;
}

void ApiServerHandle::shutdown() {
    auto tx = std::exchange(shutdown_tx_, nullptr);
    if (!tx) return;
    tx();
    logging::info("quorvane_lib::api::server", "API server stopped");
}

}  // namespace quorvane::api
