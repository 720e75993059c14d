/*
 * Queues each source as 16 kHz mono and pairs the two queues into stereo 16-bit frames. Blocks are
 * down-mixed, then resampled onto their channel's pending queue, where silence for an outage is
 * also appended. Mixing and draining differ only in how many frames they ask for; one shared step
 * pads, converts, measures and removes them.
 */
#include "audio/recording_mixer.hpp"

#include <algorithm>

#include "audio/capture.hpp"
#include "audio/mono_mix.hpp"
#include "audio/level.hpp"
#include "audio/wav/writer.hpp"

namespace quorvane::audio {

Result<RecordingMixer> RecordingMixer::create(SourceFormat microphone, SourceFormat system, bool system_live) {
    auto mic_resampler = StreamResampler::create(microphone.sample_rate, kRecordingRate);
    if (!mic_resampler) return std::unexpected(mic_resampler.error());
    auto system_resampler = StreamResampler::create(system.sample_rate, kRecordingRate);
    if (!system_resampler) return std::unexpected(system_resampler.error());
    return RecordingMixer(Channel{microphone.channels, std::move(*mic_resampler), {}},
                          Channel{system.channels, std::move(*system_resampler), {}}, system_live);
}

void RecordingMixer::Channel::add(std::span<const float> interleaved) {
    if (interleaved.empty()) return;
    if (channels >= 2) {
        // Each block is mixed on its own, so it must end on a whole frame; no remainder carries
        // over to the next.
        const auto mono = downmix_to_mono(interleaved, channels);
        resampler.process(mono, pending);
    } else {
        resampler.process(interleaved, pending);
    }
}

void RecordingMixer::add_microphone(std::span<const float> interleaved) { microphone_.add(interleaved); }
void RecordingMixer::add_system(std::span<const float> interleaved) { system_.add(interleaved); }

void RecordingMixer::add_silence(MixerSource source, std::size_t frames) {
    auto& pending = channel(source).pending;
    pending.resize(pending.size() + frames, 0.0f);
}

Status RecordingMixer::reopen(MixerSource source, SourceFormat format) {
    auto resampler = StreamResampler::create(format.sample_rate, kRecordingRate);
    if (!resampler) return std::unexpected(resampler.error());
    auto& c = channel(source);
    // The old converter's tail must be queued before it is replaced, so it precedes the new
    // stream's samples. Creating the new converter first leaves the channel untouched on failure.
    c.resampler.flush(c.pending);
    c.resampler = std::move(*resampler);
    c.channels = format.channels;
    return {};
}

void RecordingMixer::resume_system() {
    // Taking the larger size only ever pads: with 1600 microphone frames waiting and no system
    // frames, 1600 zeros are added, while queued system samples are never cut.
    system_.pending.resize(std::max(system_.pending.size(), microphone_.pending.size()), 0.0f);
    system_live_ = true;
}

MixedFrames RecordingMixer::mix() {
    const std::size_t m = microphone_.pending.size();
    const std::size_t s = system_.pending.size();
    // Waiting for the shorter queue would hold the microphone back for a source that delivers
    // nothing.
    if (!system_live_) return take(std::max(m, s));
    const std::size_t longer = std::max(m, s);
    // With 10000 and 1000 frames pending, 6000 are taken: the late side gets 5000 zeros and 4000
    // frames stay held. With 3000 and 1000, just 1000 are taken.
    return take(std::max(std::min(m, s), longer > kMaxSkewFrames ? longer - kMaxSkewFrames : 0));
}

MixedFrames RecordingMixer::drain() {
    microphone_.resampler.flush(microphone_.pending);
    system_.resampler.flush(system_.pending);
    return take(std::max(microphone_.pending.size(), system_.pending.size()));
}

MixedFrames RecordingMixer::take(std::size_t frames) {
    MixedFrames out;
    out.frames = frames;
    out.interleaved.resize(frames * 2);
    std::vector<float> mixed(frames);
    auto sample = [](const std::vector<float>& pending, std::size_t i) { return i < pending.size() ? pending[i] : 0.0f; };
    for (std::size_t i = 0; i < frames; ++i) {
        const float left = sample(microphone_.pending, i);
        const float right = sample(system_.pending, i);
        out.interleaved[2 * i] = to_pcm16(left);
        out.interleaved[2 * i + 1] = to_pcm16(right);
        // This sum feeds only the level; the file keeps both sides separate.
        mixed[i] = std::clamp(left + right, -1.0f, 1.0f);
    }
    out.level = audio_level(mixed);
    for (auto* channel : {&microphone_, &system_}) {
        auto& pending = channel->pending;
        // The shorter queue may hold fewer frames than were taken, so the erase stops at its end.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(std::min(frames, pending.size())));
    }
    return out;
}

}  // namespace quorvane::audio
