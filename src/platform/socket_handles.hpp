#pragma once
// Socket descriptors that child processes do not inherit: a listener kept open
// by a child (the language-model server, xdg-open) would hold its port after
// the program closed it.
namespace quorvane::platform {

// A new IPv4 TCP socket closed on exec, or -1 with errno set.
int open_tcp4_socket();
// Marks a descriptor (an accepted connection) to be closed on exec.
void close_on_exec(int fd);
// A second descriptor of the same socket, closed on exec, or -1 with errno set.
int duplicate_socket(int fd);
// Closes a descriptor that nothing else owns.
void close_socket(int fd);

}  // namespace quorvane::platform
