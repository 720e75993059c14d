/*
 * Turns a WAV file into blocks of float samples. Opening checks the RIFF header and walks the
 * chunks up to the data chunk, so the format must come before the samples; chunks after the data
 * are not looked at. The validated format, the descriptor and the stated data length then move
 * into the reader. Reading goes on from the file position that opening left at the first sample
 * byte, decodes block by block and closes the descriptor at the end, so the samples can be read
 * once per open.
 */
#include "audio/wav/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <format>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/wav/format.hpp"
#include "platform/file_io.hpp"

namespace quorvane::audio {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The bytes that follow the format code in an extensible format's sub-format GUID.
constexpr std::array<std::uint8_t, 14> kGuidTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Upper bound for one read; read_samples rounds it down to whole samples.
constexpr std::size_t kBlockBytes = 1 << 16;
// No recording of speech has fewer samples a second. Each input sample becomes
// 16000 / rate samples at recognition's rate, so a header claiming 1 Hz would
// turn a small file into tens of gigabytes of resampled audio.
constexpr std::uint32_t kMinSampleRate = 1000;

AppError ill_formed(std::string reason) { return AppError::general("Ill-formed WAVE file: " + std::move(reason)); }
AppError unsupported() { return AppError::general("The wave format of the file is not supported."); }
AppError io_error(std::string text) { return AppError::general(std::move(text)); }
AppError io_error(int err) { return io_error(platform::system_error_text(err)); }

using wav::get_u16;
using wav::get_u32;

// `size` is the number of bytes readable at `p`, which open() caps at 64, not the size the chunk
// states. A spec that comes back has 8, 16, 24 or 32 bits per sample, and the divisions by
// bits_per_sample / 8 elsewhere rely on that.
Result<WavSpec> parse_fmt(const std::uint8_t* p, std::uint32_t size) {
    if (size < 16) return fail(ill_formed(std::format("fmt chunk of {} bytes is too short", size)));
    std::uint16_t tag = get_u16(p);
    WavSpec spec;
    spec.channels = get_u16(p + 2);
    spec.sample_rate = get_u32(p + 4);
    const std::uint16_t block_align = get_u16(p + 12);
    spec.bits_per_sample = get_u16(p + 14);

    if (spec.channels == 0) return fail(ill_formed("the header declares zero channels"));
    if (spec.sample_rate == 0) return fail(ill_formed("the header declares a sample rate of zero"));
    if (spec.sample_rate < kMinSampleRate) return fail(unsupported());
    // A first range check only: 12 bits passes here and is refused further down, where the format
    // code is known.
    if (spec.bits_per_sample == 0 || spec.bits_per_sample > 32) {
        return fail(ill_formed(std::format("{} bits per sample is out of range", spec.bits_per_sample)));
    }
    if (tag == kFormatExtensible) {
        // 16 bytes of basic fields, a 2-byte extension length and a 22-byte extension make the 40
        // bytes needed.
        if (size < 40 || get_u16(p + 16) < 22) return fail(ill_formed("extensible fmt chunk is too short"));
        const std::uint8_t* guid = p + 24;
        if (std::memcmp(guid + 2, kGuidTail.data(), kGuidTail.size()) != 0) return fail(unsupported());
        // The first two bytes of the sub-format GUID hold the real format code. Putting it in
        // `tag` sends extensible files through the same checks as plain ones.
        tag = get_u16(guid);
    }
    if (tag == kFormatPcm) {
        spec.format = WavSampleFormat::Int;
        if (spec.bits_per_sample % 8 != 0) return fail(unsupported());
    } else if (tag == kFormatFloat) {
        spec.format = WavSampleFormat::Float;
        if (spec.bits_per_sample != 32) return fail(unsupported());
    } else {
        return fail(unsupported());
    }
    // Compared in 32 bits because the product can exceed a 16-bit field. Two channels of 24 bits
    // must give 2 * 3 = 6. The checks above have already made bits / 8 exact.
    if (block_align != static_cast<std::uint32_t>(spec.channels) * (spec.bits_per_sample / 8)) {
        return fail(ill_formed(std::format("block align {} does not fit {} channels of {} bits", block_align,
                                           spec.channels, spec.bits_per_sample)));
    }
    return spec;
}

// Integer samples scaled into [-1, 1) by 2^(bits - 1); 8-bit samples are
// unsigned in WAV files and made signed first. `bytes` holds whole
// little-endian samples of bits / 8 bytes each.
void decode_int_samples(std::span<const std::uint8_t> bytes, std::uint16_t bits, std::span<float> out) {
    const std::size_t width = bits / 8;
    const auto* p = bytes.data();
    // For 16 bits the scale is 32768, so -32768 becomes -1 and 16384 becomes 0.5.
    const float scale = static_cast<float>(1ull << (bits - 1));
    // The length of `out` alone drives the loop, so `bytes` must hold at least out.size() * width
    // bytes.
    for (std::size_t i = 0; i < out.size(); ++i, p += width) {
        std::int32_t v = 0;
        switch (width) {
            // Byte 0 becomes -128, 128 becomes 0 and 255 becomes 127.
            case 1: v = static_cast<std::int32_t>(p[0]) - 128; break;
            case 2: v = static_cast<std::int16_t>(get_u16(p)); break;
            // The three bytes go to the top of a 32-bit word so that bit 23 lands on the sign bit,
            // and the signed shift back copies it down. FF FF FF becomes 0xFFFFFF00, which is
            // -256, and then -1.
            case 3: v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8; break;
            default: v = static_cast<std::int32_t>(get_u32(p)); break;
        }
        out[i] = static_cast<float>(v) / scale;
    }
}

// 32-bit little-endian IEEE floats, unchanged.
void decode_float_samples(std::span<const std::uint8_t> bytes, std::span<float> out) {
    const auto* p = bytes.data();
    // Building the word from its bytes first keeps the result independent of the machine's byte
    // order and of the buffer's alignment.
    for (std::size_t i = 0; i < out.size(); ++i, p += 4) out[i] = std::bit_cast<float>(get_u32(p));
}

}  // namespace

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
    // Owns the descriptor through every early return below; only the successful return moves it
    // into the reader.
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return fail(io_error(errno));
    const int fd = file.get();
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(io_error(errno));
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) return fail(io_error(EISDIR));
    const auto file_size = static_cast<std::uint64_t>(st.st_size);

    auto riff = wav::read_riff_header(fd);
    if (!riff) return fail(io_error(std::move(riff.error())));
    if (*riff == wav::RiffHeader::NotRiff) return fail(ill_formed("no RIFF tag found"));
    if (*riff == wav::RiffHeader::NotWave) return fail(ill_formed("no WAVE tag found"));

    // Also records whether a fmt chunk has been seen, which picks the error text when the chunks
    // run out.
    std::optional<WavSpec> spec;
    wav::ChunkWalker chunks(fd, file_size);
    while (true) {
        auto next = chunks.next();
        if (!next) return fail(io_error(std::move(next.error())));
        if (!*next) return fail(ill_formed(spec ? "no data chunk found" : "no fmt chunk found"));
        const wav::ChunkHeader& chunk = **next;
        // The walker returns only whole headers, so body_offset() is at most file_size and the
        // subtraction cannot wrap. In a 100-byte file, a chunk whose body starts at 44 may state
        // at most 56 bytes. Chunks of other kinds are held to this too.
        if (chunk.size > file_size - chunk.body_offset()) {
            return fail(ill_formed(std::format("chunk '{}' of {} bytes runs past the end of the file",
                                               chunk.printable_id(), chunk.size)));
        }
        if (chunk.is("fmt ")) {
            // The cap keeps a huge stated size from becoming a huge allocation, and 64 bytes cover
            // the 40 that parse_fmt looks at.
            std::vector<std::uint8_t> body(std::min<std::uint32_t>(chunk.size, 64));
            auto got = platform::read_up_to_at(fd, chunk.body_offset(), body);
            if (!got) return fail(io_error(std::move(got.error())));
            // The chunk was found to fit in the file, so a short read here is reported as an I/O
            // error and not as a malformed file.
            if (*got != body.size()) return fail(io_error(EIO));
            auto parsed = parse_fmt(body.data(), static_cast<std::uint32_t>(body.size()));
            if (!parsed) return fail(std::move(parsed.error()));
            // If several fmt chunks come before the data, the last one counts.
            spec = *parsed;
        } else if (chunk.is("data")) {
            if (!spec) return fail(ill_formed("data chunk before the fmt chunk"));
            // read_samples reads from the current file position, so it must stand at the first
            // sample byte.
            if (::lseek(fd, static_cast<off_t>(chunk.body_offset()), SEEK_SET) < 0) return fail(io_error(errno));
            return WavReader(std::move(file), *spec, chunk.size);
        }
    }
}

void WavReader::read_samples(const std::function<void(std::span<const float>)>& sink) {
    const std::size_t width = spec_.bits_per_sample / 8;
    // A block never splits a sample: for 24 bits it is 65536 / 3 * 3 = 65535 bytes, or 21845
    // samples.
    const std::size_t block = kBlockBytes / width * width;
    std::vector<std::uint8_t> bytes(block);
    std::vector<float> samples(block / width);
    // Leaves out a trailing partial sample: 10 bytes of 24-bit data count as 9.
    std::uint64_t left = data_bytes_ / width * width;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block));
        const auto got = platform::read_up_to(fd_.get(), std::span(bytes.data(), want));
        if (!got || *got == 0) break;
        // A read cut short by the end of the file may stop inside a sample; the division drops
        // that rest.
        const std::size_t count = *got / width;
        if (count == 0) break;
        const std::span<float> out(samples.data(), count);
        const std::span<const std::uint8_t> in(bytes.data(), count * width);
        if (spec_.format == WavSampleFormat::Float) {
            decode_float_samples(in, out);
        } else {
            decode_int_samples(in, spec_.bits_per_sample, out);
        }
        // The span points into `samples`, which the next pass overwrites, so a sink must copy what
        // it wants to keep.
        sink(out);
        // Fewer bytes than asked for means the data has ended, so there is no further read.
        if (*got < want) break;
        left -= want;
    }
    fd_.reset();
}

}  // namespace quorvane::audio
