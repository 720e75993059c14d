#pragma once
// The running local HTTP server's one-shot shutdown signal and bound port.
// Shutting down (or dropping the handle) stops the server from accepting;
// requests under way still get their answers.
#include <cstdint>
#include <functional>

#include "core/api_server.hpp"

namespace quorvane::api {

class ApiServerHandle final : public core::ApiServerHandle {
public:
    ApiServerHandle(std::function<void()> shutdown_signal, std::uint16_t bound_port)
        : port_(bound_port), shutdown_tx_(std::move(shutdown_signal)) {}
    ApiServerHandle(ApiServerHandle&& other) noexcept;
    ApiServerHandle& operator=(ApiServerHandle&& other) noexcept;
    ApiServerHandle(const ApiServerHandle&) = delete;
    ApiServerHandle& operator=(const ApiServerHandle&) = delete;
    ~ApiServerHandle() override { shutdown(); }

    // Sends the signal once and logs "API server stopped"; later calls do nothing.
    void shutdown();

    std::uint16_t port() const override { return port_; }

private:
    std::uint16_t port_ = 0;
    std::function<void()> shutdown_tx_;  // empty once sent
};

}  // namespace quorvane::api
