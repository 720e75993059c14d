#pragma once
// The recording file: RIFF/WAVE linear PCM, 16000 frames per second, two
// 16-bit channels, canonical 44-byte header whose two lengths are filled in
// when the file is finalised. The writer refuses to grow past what the
// header's 32-bit lengths can describe rather than wrap them.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "error.hpp"

namespace quorvane::audio {

inline constexpr std::uint32_t kRecordingRate = 16000;
inline constexpr std::uint16_t kRecordingChannels = 2;
inline constexpr std::size_t kWavHeaderBytes = 44;
// The largest sample data whose RIFF length (data + 36) still fits 32 bits, in whole frames.
inline constexpr std::uint64_t kMaxWavDataBytes = (0xFFFF'FFFFull - 36) / 4 * 4;

class WavWriter {
public:
    // Creates (or replaces) the file; the error is the system's message.
    // `max_data_bytes` only ever shrinks the format's own limit.
    static TextResult<WavWriter> create(const std::filesystem::path& path,
                                        std::uint64_t max_data_bytes = kMaxWavDataBytes);

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&&) = delete;
    // A writer dropped without finalize() still fills in the lengths of what
    // it wrote (ignoring failures) and closes the file.
    ~WavWriter();

    // Appends interleaved frames (left, right, left, right, …), handed to the
    // kernel before it returns.
    TextResult<void> write_frames(std::span<const std::int16_t> interleaved);
    TextResult<void> finalize();

    // Frames handed over so far; once the file is closed, the frames its header
    // describes (after a failed write, only the whole frames that reached it).
    std::uint64_t frames_written() const { return data_bytes_ / 4; }

private:
    WavWriter(int fd, std::uint64_t max_data_bytes) : fd_(fd), max_data_bytes_(max_data_bytes) {}
    TextResult<void> flush();
    TextResult<void> close_with_lengths();

    int fd_ = -1;
    std::uint64_t max_data_bytes_;
    std::uint64_t data_bytes_ = 0;
    std::vector<std::uint8_t> pending_;
};

// Creates an empty file for a new recording without ever replacing one: on a
// clash "name.wav" becomes "name_2.wav", "name_3.wav", … Returns the path taken.
TextResult<std::filesystem::path> reserve_recording_file(const std::filesystem::path& folder, std::string_view stem);

}  // namespace quorvane::audio
