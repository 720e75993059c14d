#pragma once
// Whether a TCP port on the loopback interface can be listened on now.
#include <cstdint>

namespace quorvane::platform {

// True when 127.0.0.1:`port` could be bound at this moment (nothing listens
// there and no connection uses it as its local end). Only a hint: another
// process may take the port right after.
bool loopback_port_is_free(std::uint16_t port);

}  // namespace quorvane::platform
