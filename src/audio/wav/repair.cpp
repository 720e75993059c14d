/*
 * Rewrites the lengths of a WAV file in place from its real size. It walks the chunks to find the
 * frame size, the sample rate and the start of the data, then cuts the file to whole frames,
 * patches the two length fields and syncs. The size stated by the data chunk is not consulted:
 * everything from its body to the end of the file counts as samples.
 */
#include "audio/wav/repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "audio/wav/format.hpp"
#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane::audio {
namespace {

using platform::system_error_text;

TextResult<void> write_u32_at(int fd, std::uint64_t offset, std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    wav::put_u32(bytes.data(), value);
    return platform::write_all_at(fd, offset, bytes);
}

}  // namespace

TextResult<RepairedWav> repair_wav_lengths(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return fail_text(system_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail_text(system_error_text(errno));
    const auto file_size = static_cast<std::uint64_t>(st.st_size);

    if (auto riff = wav::read_riff_header(fd.get()); !riff || *riff != wav::RiffHeader::Wave)
        return fail_text("not a WAV file");

    std::uint16_t block_align = 0;
    std::uint32_t sample_rate = 0;
    wav::ChunkWalker chunks(fd.get(), file_size);
    std::optional<wav::ChunkHeader> data;
    while (!data) {
        auto chunk = chunks.next();
        if (!chunk || !*chunk) return fail_text("no data chunk");
        if ((*chunk)->is("fmt ")) {
            std::array<std::uint8_t, 16> fmt{};
            auto got = platform::read_up_to_at(fd.get(), (*chunk)->body_offset(), fmt);
            // Both the stated size and the bytes really present must cover the 16 basic fields
            // read here.
            if ((*chunk)->size < fmt.size() || !got || *got < fmt.size()) return fail_text("bad format chunk");
            sample_rate = wav::get_u32(fmt.data() + 4);
            block_align = wav::get_u16(fmt.data() + 12);
        } else if ((*chunk)->is("data")) {
            data = **chunk;
        }
    }
    // The frame size is a divisor below. Both values are still zero if no fmt chunk came before
    // the data, so that case ends here too.
    if (block_align == 0 || sample_rate == 0) return fail_text("bad format chunk");

    const std::uint64_t data_offset = data->body_offset();
    // The RIFF length field counts everything after its own 8 bytes.
    const std::uint64_t max_data = 0xFFFF'FFFFull - (data_offset - 8);
    // With data at offset 44, a 1047-byte file and 4-byte frames, 1003 bytes round down to 1000,
    // the file is cut to 1044 and the RIFF length becomes 1036.
    std::uint64_t data_bytes = file_size > data_offset ? file_size - data_offset : 0;
    data_bytes = std::min(data_bytes, max_data) / block_align * block_align;

    if (file_size > data_offset + data_bytes &&
        ::ftruncate(fd.get(), static_cast<off_t>(data_offset + data_bytes)) != 0)
        return fail_text(system_error_text(errno));
    // The size field follows the 4-byte chunk id. The limit above keeps both lengths within 32
    // bits, so the casts lose nothing.
    auto lengths = write_u32_at(fd.get(), data->offset + 4, static_cast<std::uint32_t>(data_bytes));
    if (lengths) lengths = write_u32_at(fd.get(), 4, static_cast<std::uint32_t>(data_offset - 8 + data_bytes));
    if (!lengths) return fail_text(std::move(lengths.error()));
    // Success is reported only once the system has been asked to put the changes on disk.
    if (::fsync(fd.get()) != 0) return fail_text(system_error_text(errno));
    return RepairedWav{data_bytes / block_align, sample_rate};
}

}  // namespace quorvane::audio
