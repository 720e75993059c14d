#include "platform/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quorvane::platform {

void fill_secure_random(std::span<std::byte> out) {
    while (!out.empty()) {
        const auto n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without a working generator no key or token could be trusted.
            std::abort();
        }
        out = out.subspan(static_cast<std::size_t>(n));
    }
}

std::uint16_t secure_random_u16() {
    std::byte b[2];
    fill_secure_random(b);
    return static_cast<std::uint16_t>((std::to_integer<unsigned>(b[0]) << 8) | std::to_integer<unsigned>(b[1]));
}

std::string secure_random_hex(std::size_t byte_count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::vector<std::byte> bytes(byte_count);
    fill_secure_random(bytes);
    std::string out;
    out.reserve(byte_count * 2);
    for (auto b : bytes) {
        const auto v = std::to_integer<unsigned>(b);
        out.push_back(kDigits[v >> 4]);
        out.push_back(kDigits[v & 0xF]);
    }
    return out;
}

}  // namespace quorvane::platform
