/*
 * Writes recordings as 16-bit stereo PCM. A new file starts with a header whose lengths are zero,
 * each batch of frames is converted to little-endian bytes and written at once, and closing
 * patches the real lengths into the header. The descriptor doubles as the state: -1 means closed
 * or moved from. Finalizing and destruction share one closing path, but only finalizing reports
 * its errors.
 */
#include "audio/wav/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <format>
#include <span>
#include <utility>

#include "audio/wav/format.hpp"
#include "platform/file_io.hpp"

namespace quorvane::audio {
namespace {

using platform::system_error_text;
using wav::put_u16;
using wav::put_u32;

std::array<std::uint8_t, kWavHeaderBytes> header(std::uint32_t data_bytes) {
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // 36 is the 44-byte header without the first 8 bytes, so 1000 data bytes give 1036. The size
    // limit set in create() keeps this sum within 32 bits.
    put_u32(h.data() + 4, data_bytes + 36);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);
    put_u16(h.data() + 22, kRecordingChannels);
    put_u32(h.data() + 24, kRecordingRate);
    // 16000 frames of two 2-byte samples make 64000 bytes a second.
    put_u32(h.data() + 28, kRecordingRate * kRecordingChannels * 2);
    put_u16(h.data() + 32, kRecordingChannels * 2);
    put_u16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + 40, data_bytes);
    return h;
}

}  // namespace

TextResult<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint64_t max_data_bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail_text(system_error_text(errno));
    // The limit is rounded down to whole 4-byte frames, so 10 becomes 8. From here on the writer
    // owns the descriptor, and its destructor closes it if the header cannot be written.
    WavWriter writer(fd, std::min(max_data_bytes, kMaxWavDataBytes) / 4 * 4);
    const auto h = header(0);
    if (auto written = platform::write_all(fd, h); !written) return std::unexpected(written.error());
    return writer;
}

// Leaves the source with descriptor -1, so its destructor does nothing and the file is not closed
// twice.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      max_data_bytes_(other.max_data_bytes_),
      data_bytes_(other.data_bytes_),
      pending_(std::move(other.pending_)) {}

WavWriter::~WavWriter() {
    if (fd_ >= 0) (void)close_with_lengths();
}

TextResult<void> WavWriter::write_frames(std::span<const std::int16_t> interleaved) {
    if (fd_ < 0) return fail_text("the file is already closed");
    const std::uint64_t bytes = interleaved.size() * 2;
    // Checked before anything is queued: a batch that would pass the limit is refused whole, and
    // the file stays as it was.
    if (data_bytes_ + bytes > max_data_bytes_)
        return fail_text("the recording has reached the largest size a WAV file can describe (4 GiB)");
    for (const std::int16_t s : interleaved) {
        // Going through unsigned keeps the bit pattern: -2 is 0xFFFE and is stored as FE FF.
        const auto u = static_cast<std::uint16_t>(s);
        pending_.push_back(static_cast<std::uint8_t>(u));
        pending_.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    // Counted before the write, so after a failure the count may be ahead of the file until
    // closing corrects it.
    data_bytes_ += bytes;
    // Every pass goes to the kernel as it comes: a killed program loses
    // nothing the kernel already has, so a kill costs at most the pass under way.
    return flush();
}

TextResult<void> WavWriter::flush() {
    auto written = platform::write_all(fd_, pending_);
    // Cleared after a failure as well; otherwise the next flush would write again bytes that may
    // already be in the file.
    pending_.clear();
    return written;
}

TextResult<void> WavWriter::close_with_lengths() {
    auto flushed = flush();
    // After a failed write the file holds less than was counted: describe only
    // the whole frames that reached it.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    // A failed seek gives -1 and so counts as no data.
    std::uint64_t on_disk = end > static_cast<off_t>(kWavHeaderBytes) ? static_cast<std::uint64_t>(end) - kWavHeaderBytes : 0;
    // If 2000 bytes were counted but 1002 reached the file, 1000 remain and the last 2 are cut off
    // below.
    data_bytes_ = std::min(data_bytes_, on_disk) / 4 * 4;
    const auto h = header(static_cast<std::uint32_t>(data_bytes_));
    // A frame cut short by the failure goes, so the RIFF length counts the whole file.
    TextResult<void> lengths;
    if (on_disk > data_bytes_ && ::ftruncate(fd_, static_cast<off_t>(kWavHeaderBytes + data_bytes_)) != 0)
        lengths = fail_text(system_error_text(errno));
    // Each step runs only while the ones before it succeeded, and only the two 4-byte length
    // fields are overwritten.
    if (lengths) lengths = platform::write_all_at(fd_, 4, std::span(h).subspan(4, 4));
    if (lengths) lengths = platform::write_all_at(fd_, 40, std::span(h).subspan(40, 4));
    // A finished recording must survive a crash or power loss right after the stop.
    if (lengths && ::fsync(fd_) != 0) lengths = fail_text(system_error_text(errno));
    const int closed = ::close(fd_);
    // Saved at once, before a later call can change errno.
    const int close_error = errno;
    // Set before any return, so the destructor does not close the descriptor again.
    fd_ = -1;
    // The earliest failure is the one reported, since later ones may follow from it.
    if (!flushed) return flushed;
    if (!lengths) return lengths;
    if (closed != 0) return fail_text(system_error_text(close_error));
    return {};
}

TextResult<void> WavWriter::finalize() {
    if (fd_ < 0) return fail_text("the file is already closed");
    return close_with_lengths();
}

TextResult<std::filesystem::path> reserve_recording_file(const std::filesystem::path& folder, std::string_view stem) {
    for (unsigned n = 1;; ++n) {
        auto path = folder / (n == 1 ? std::format("{}.wav", stem) : std::format("{}_{}.wav", stem, n));
        // O_EXCL makes the test for an existing file and its creation one step, so two callers
        // cannot be given the same name.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a name clash moves on to the next number; other errors end the search, as does a
        // clash at 10000.
        if (errno != EEXIST || n >= 10000) return fail_text(system_error_text(errno));
    }
}

}  // namespace quorvane::audio
