#pragma once
// What the pages learn of the recorder: the reply of the start, stop, cancel
// and status commands and the payload of "recording-status".
#include <cstdint>
#include <optional>

#include "audio/recorder.hpp"
#include "json.hpp"

namespace quorvane::audio {

struct RecordingStatus {
    bool is_recording = false;
    bool is_paused = false;
    double duration_seconds = 0.0;
    float audio_level = 0.0f;
    std::optional<std::int64_t> session_id;

    // The all-zero record of an idle recorder.
    static RecordingStatus idle() { return {}; }
    // The recorder's state as it stands (idle without one), with no session.
    static RecordingStatus of(const std::optional<RecorderState>& state);

    Json to_json() const;
    bool operator==(const RecordingStatus&) const = default;
};

// Lets a command answer the record directly.
inline void to_json(Json& out, const RecordingStatus& status) { out = status.to_json(); }

}  // namespace quorvane::audio
