// The free-port check behind the language-model server's port draw.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/loopback_port.hpp"
#include "platform/unique_fd.hpp"

using namespace quorvane::platform;

TEST(LoopbackPort, ATakenPortIsNotFreeAndIsAgainOnceReleased) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    // The zeroed sin_port asks the kernel to pick a port, so the test cannot collide with one
    // already in use; getsockname below reads back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto port = ntohs(address.sin_port);

    EXPECT_FALSE(loopback_port_is_free(port));
    // No connection was ever made, so closing the listener leaves nothing lingering on the port.
    listener.reset();
    EXPECT_TRUE(loopback_port_is_free(port));
}
