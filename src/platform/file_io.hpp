#pragma once
// Whole reads and writes on a file descriptor: the loops that a short transfer
// or an interrupted call needs, in one place. Failures are the system's message.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "error.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane::platform {

// The system's message for an errno value.
std::string system_error_text(int error);

// Opens with open(2)'s `flags`, always close-on-exec; the error is the Io kind
// with the system's code.
Result<UniqueFd> open_file(const std::filesystem::path& path, int flags, unsigned mode = 0);

// Reads until `out` is full or the file ends; the count read.
TextResult<std::size_t> read_up_to(int fd, std::span<std::uint8_t> out);
// The same from `offset`, leaving the file position alone.
TextResult<std::size_t> read_up_to_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

// Writes every byte at the file position.
TextResult<void> write_all(int fd, std::span<const std::uint8_t> data);
// Writes every byte at `offset`, leaving the file position alone.
TextResult<void> write_all_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> data);

}  // namespace quorvane::platform
