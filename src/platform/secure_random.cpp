/*
 * Fills buffers with random bytes from getrandom, falling back to /dev/urandom for the part still
 * missing when that call fails. If both fail the process aborts, so a caller never gets a partly
 * filled buffer.
 */
#include "platform/secure_random.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/unique_fd.hpp"

namespace quorvane::platform {
namespace {

// For kernels without getrandom(2).
bool read_urandom(std::span<std::byte> out) {
    UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    while (!out.empty()) {
        const auto n = ::read(fd.get(), out.data(), out.size());
        if (n < 0 && errno == EINTR) continue;
        // A read of zero bytes counts as failure; otherwise the loop would never end.
        if (n <= 0) return false;
        out = out.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void fill_secure_random(std::span<std::byte> out) {
    while (!out.empty()) {
        const auto n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without a working generator no key or token could be trusted.
            if (!read_urandom(out)) std::abort();
            return;
        }
        // A call may deliver fewer bytes than asked for, so the loop goes on with the rest.
        out = out.subspan(static_cast<std::size_t>(n));
    }
}

std::uint16_t secure_random_u16() {
    std::byte b[2];
    fill_secure_random(b);
    // The first byte is the high one: 0x12 and 0x34 give 0x1234.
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
        // High half first: 0x3f becomes "3", then "f".
        out.push_back(kDigits[v >> 4]);
        out.push_back(kDigits[v & 0xF]);
    }
    return out;
}

}  // namespace quorvane::platform
