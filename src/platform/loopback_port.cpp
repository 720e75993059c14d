/*
 * Tests a port by binding a temporary socket to it, without listening; when no socket can be
 * created, the port counts as not free.
 */
#include "platform/loopback_port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/socket_handles.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane::platform {

bool loopback_port_is_free(std::uint16_t port) {
    UniqueFd fd(open_tcp4_socket());
    if (!fd) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace quorvane::platform
