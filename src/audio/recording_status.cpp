/*
 * Condenses an optional recorder state into the status record and writes that record as JSON.
 */
#include "audio/recording_status.hpp"

namespace quorvane::audio {

RecordingStatus RecordingStatus::of(const std::optional<RecorderState>& state) {
    if (!state) return idle();
    // Values fill the fields by position, so their order must match the struct's; swapping the two
    // bools would still compile.
    return {state->active(), state->status == RecorderStatus::Paused, state->duration_seconds, state->audio_level,
            std::nullopt};
}

Json RecordingStatus::to_json() const {
    return Json{{"is_recording", is_recording},
                {"is_paused", is_paused},
                {"duration_seconds", json_f64(duration_seconds)},
                {"audio_level", json_f32(audio_level)},
                {"session_id", json_opt(session_id)}};
}

}  // namespace quorvane::audio
