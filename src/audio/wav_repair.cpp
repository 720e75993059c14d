/*
 * Sets the RIFF and data lengths of a WAV file from its size on disk, using positional reads and
 * writes throughout. After checking the tags it steps from chunk to chunk, remembers the frame
 * size and sample rate from the format, and stops at the data chunk. It then cuts the file to
 * whole frames, writes both lengths and syncs. Nothing is changed in the file until the format
 * values have passed their checks.
 */
#include "audio/wav_repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace quorvane::audio {
namespace {

std::string system_message(int error) { return std::error_code(error, std::generic_category()).message(); }

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not reach
// the sign bit of an int.
std::uint32_t get_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
std::uint16_t get_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// All or nothing: short reads are continued and interrupted ones retried, and true means that all
// `size` bytes were filled.
bool read_at(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the end of the file, which counts as a failure because bytes are still
        // wanted.
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_u32_at(int fd, std::uint64_t offset, std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    for (;;) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A partial write counts as a failure.
        return n == static_cast<ssize_t>(bytes.size());
    }
}

}  // namespace

TextResult<RepairedWav> repair_wav_lengths(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return fail_text(system_message(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail_text(system_message(errno));
    const auto file_size = static_cast<std::uint64_t>(st.st_size);

    std::array<std::uint8_t, 12> riff{};
    if (!read_at(fd.get(), 0, riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return fail_text("not a WAV file");

    std::uint16_t block_align = 0;
    std::uint32_t sample_rate = 0;
    // Offset of the current chunk's header; after the loop it is that of the data chunk.
    std::uint64_t pos = 12;
    for (;;) {
        std::array<std::uint8_t, 8> chunk{};
        // Also ends the walk: `pos` grows by at least 8 each round, so without a data chunk it
        // reaches a point where no whole header can be read.
        if (!read_at(fd.get(), pos, chunk.data(), chunk.size())) return fail_text("no data chunk");
        const std::uint32_t size = get_u32(chunk.data() + 4);
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            std::array<std::uint8_t, 16> fmt{};
            if (size < fmt.size() || !read_at(fd.get(), pos + 8, fmt.data(), fmt.size()))
                return fail_text("bad format chunk");
            sample_rate = get_u32(fmt.data() + 4);
            block_align = get_u16(fmt.data() + 12);
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            break;
        }
        // Chunks are padded to an even length, so a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        // The sum is done in 64 bits, so a very large stated size cannot wrap round and send the
        // walk backwards.
        pos += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
    }
    // Catches a data chunk with no format before it, and keeps zero out of the divisions below.
    if (block_align == 0 || sample_rate == 0) return fail_text("bad format chunk");

    const std::uint64_t data_offset = pos + 8;
    // The RIFF length field counts everything after its own 8 bytes.
    const std::uint64_t max_data = 0xFFFF'FFFFull - (data_offset - 8);
    // For data at 44 in a 1050-byte file with 6-byte frames, 1006 bytes round down to 1002, the
    // file is cut to 1046 and 167 frames are returned. A file that ends right after the data
    // header gives 0.
    std::uint64_t data_bytes = file_size > data_offset ? file_size - data_offset : 0;
    data_bytes = std::min(data_bytes, max_data) / block_align * block_align;

    if (file_size > data_offset + data_bytes &&
        ::ftruncate(fd.get(), static_cast<off_t>(data_offset + data_bytes)) != 0)
        return fail_text(system_message(errno));
    // Both values fit 32 bits because of the limit on the data size. The RIFF length is not
    // written if the data length fails.
    if (!write_u32_at(fd.get(), pos + 4, static_cast<std::uint32_t>(data_bytes)) ||
        !write_u32_at(fd.get(), 4, static_cast<std::uint32_t>(data_offset - 8 + data_bytes)))
        return fail_text(system_message(errno));
    if (::fsync(fd.get()) != 0) return fail_text(system_message(errno));
    return RepairedWav{data_bytes / block_align, sample_rate};
}

}  // namespace quorvane::audio
