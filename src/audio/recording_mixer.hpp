#pragma once
// Turns the microphone's and the system audio's raw blocks into 16 kHz stereo
// frames for the recording file. Each source is down-mixed and resampled
// continuously, so nothing is lost at pass edges. A live system source is
// aligned with the microphone by holding back whichever runs ahead (up to a
// quarter second, beyond which the late one is taken as silent); this keeps
// delivery jitter from turning into inserted silence and a duration longer
// than the time recorded.
#include <cstdint>
#include <span>
#include <vector>

#include "audio/stream_resampler.hpp"
#include "error.hpp"

namespace quorvane::audio {

struct SourceFormat {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

enum class MixerSource : std::uint8_t { Microphone, System };

struct MixedFrames {
    std::vector<std::int16_t> interleaved;  // left (microphone), right (system)
    std::size_t frames = 0;
    float level = 0.0f;  // over the clamped sum of both channels
};

class RecordingMixer {
public:
    // Frames one source may run ahead of a live other source before the other
    // is taken as silent for the surplus.
    static constexpr std::size_t kMaxSkewFrames = 4000;

    // `system_live` false: the system source never delivers and its channel is silent.
    static Result<RecordingMixer> create(SourceFormat microphone, SourceFormat system, bool system_live);

    void add_microphone(std::span<const float> interleaved);
    void add_system(std::span<const float> interleaved);

    // Silence standing for `frames` 16 kHz frames that a failed source could
    // not deliver, so the other source stays aligned with it.
    void add_silence(MixerSource source, std::size_t frames);
    // A source's stream was replaced: what the old converter holds is released
    // and the new stream's blocks are converted from `format`.
    Status reopen(MixerSource source, SourceFormat format);
    // The system source stopped: its channel is silent from now on, until
    // resume_system() after its stream was opened again.
    void end_system() { system_live_ = false; }
    // The system source delivers again, lined up with the microphone from now:
    // what the microphone already holds is paired with silence.
    void resume_system();

    // The frames both sources are ready for.
    MixedFrames mix();
    // Everything still held, the converters' tails included; the shorter side
    // is filled with silence.
    MixedFrames drain();

private:
    struct Channel {
        std::uint16_t channels;
        StreamResampler resampler;
        std::vector<float> pending;  // 16 kHz mono, not yet written
        void add(std::span<const float> interleaved);
    };

    RecordingMixer(Channel microphone, Channel system, bool system_live)
        : microphone_(std::move(microphone)), system_(std::move(system)), system_live_(system_live) {}
    MixedFrames take(std::size_t frames);
    Channel& channel(MixerSource source) { return source == MixerSource::Microphone ? microphone_ : system_; }

    Channel microphone_;
    Channel system_;
    bool system_live_;
};

}  // namespace quorvane::audio
