#pragma once
// Bytes from the kernel's cryptographically secure generator.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quorvane::platform {

// Fills `out` completely; blocks only until the kernel's pool is first seeded.
void fill_secure_random(std::span<std::byte> out);

std::uint16_t secure_random_u16();

// `byte_count` random bytes as lower-case hexadecimal digits (two per byte).
std::string secure_random_hex(std::size_t byte_count);

}  // namespace quorvane::platform
