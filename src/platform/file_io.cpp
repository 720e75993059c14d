/*
 * Opens files and moves whole buffers through descriptors, hiding short transfers and interrupted
 * calls. The four read and write functions differ only in the system call they hand to transfer,
 * which repeats it until the buffer is done, input ends or an error occurs.
 */
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvane::platform {
namespace {

// One transfer loop for the four calls: `step` moves at most `size` bytes at
// `done` bytes in and answers like read(2)/write(2).
template <class Step>
TextResult<std::size_t> transfer(std::size_t size, bool stop_at_end, Step step) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n < 0) {
            // A signal arrived before anything moved, so the same step is tried again.
            if (errno == EINTR) continue;
            return fail_text(system_error_text(errno));
        }
        if (n == 0) {
            // Zero means end of file for a read, which then returns a short count. For a write it
            // means no progress, and going on could loop forever.
            if (stop_at_end) break;
            return fail_text(system_error_text(EIO));
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// mode matters only when flags make open create a file, and the umask still applies to it.
Result<UniqueFd> open_file(const std::filesystem::path& path, int flags, unsigned mode) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd) return fail(AppError::io(std::error_code(errno, std::generic_category())));
    return fd;
}

TextResult<std::size_t> read_up_to(int fd, std::span<std::uint8_t> out) {
    return transfer(out.size(), true, [&](std::size_t done) { return ::read(fd, out.data() + done, out.size() - done); });
}

TextResult<std::size_t> read_up_to_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    return transfer(out.size(), true, [&](std::size_t done) {
        // The file position stays untouched. After 30 bytes from offset 100, the next call reads
        // at 130.
        return ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    });
}

// On failure, part of the data may already be written; the error does not say how much.
TextResult<void> write_all(int fd, std::span<const std::uint8_t> data) {
    return transfer(data.size(), false, [&](std::size_t done) {
               return ::write(fd, data.data() + done, data.size() - done);
           }).transform([](std::size_t) {});
}

TextResult<void> write_all_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) {
    return transfer(data.size(), false, [&](std::size_t done) {
               return ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
           }).transform([](std::size_t) {});
}

}  // namespace quorvane::platform
