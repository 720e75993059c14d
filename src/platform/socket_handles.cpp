/*
 * Wraps the system's descriptor calls so that close-on-exec is set at creation, or added later by
 * close_on_exec() with the other flags kept.
 */
#include "platform/socket_handles.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvane::platform {

int open_tcp4_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int duplicate_socket(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void close_socket(int fd) { ::close(fd); }

void close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace quorvane::platform
