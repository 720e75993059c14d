#pragma once
// One transcription per session at a time, whoever asks: the command, the
// post-recording task and the local API's job take the session's claim before
// anything else, so two quick requests never recognise one session twice.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::commands {

inline constexpr std::string_view kSessionTranscribingText = "Session is currently transcribing";

// Held while one transcription of the session runs; released when dropped.
class TranscriptionClaim {
public:
    TranscriptionClaim(TranscriptionClaim&& other) noexcept;
    TranscriptionClaim& operator=(TranscriptionClaim&& other) noexcept;
    TranscriptionClaim(const TranscriptionClaim&) = delete;
    TranscriptionClaim& operator=(const TranscriptionClaim&) = delete;
    ~TranscriptionClaim();

    std::int64_t session_id() const { return session_id_; }

private:
    void release() noexcept;
    friend std::optional<TranscriptionClaim> claim_transcription(std::int64_t session_id);
    explicit TranscriptionClaim(std::int64_t session_id) : session_id_(session_id) {}
    std::optional<std::int64_t> held_;
    std::int64_t session_id_;
};

// None while another transcription of the session holds its claim.
std::optional<TranscriptionClaim> claim_transcription(std::int64_t session_id);

}  // namespace quorvane::commands
