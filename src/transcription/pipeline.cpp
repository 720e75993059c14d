/*
 * Turns a recording on disk into text segments in two stages. load_recording yields samples at the
 * rate the engine expects, and transcribe_file hands them to an engine it loads for that one call.
 * A stage that fails passes its error straight up, so the engine never sees an empty list of
 * samples.
 */
#include "transcription/pipeline.hpp"

#include <algorithm>
#include <cmath>

#include "audio/mono_mix.hpp"
#include "audio/resampler.hpp"
#include "audio/wav/reader.hpp"
#include "logging/log.hpp"

namespace quorvane::transcription {
namespace {

constexpr std::string_view kTarget = "quorvane_lib::transcription::pipeline";

// Replaces NaN and infinite samples by 0 and clamps the rest to [-1, 1];
// returns how many were not finite.
std::size_t sanitize_samples(std::span<float> samples) {
    std::size_t invalid = 0;
    for (float& s : samples) {
        // The finiteness test has to come first: std::clamp compares with <, which is false for
        // NaN, so a NaN would pass through it unchanged. An infinite sample becomes 0 here, not 1,
        // while 1.7 is cut to 1.
        if (!std::isfinite(s)) {
            s = 0.0f;
            ++invalid;
        } else {
            s = std::clamp(s, -1.0f, 1.0f);
        }
    }
    return invalid;
}

}  // namespace

Result<std::vector<float>> load_recording(const std::filesystem::path& wav_path) {
    auto reader = audio::WavReader::open(wav_path);
    if (!reader) return fail(AppError::general("Failed to open WAV file: " + reader.error().message()));
    const audio::WavSpec spec = reader->spec();

    // Mixing while reading keeps one copy of the recording in memory instead of
    // the interleaved samples and their mono mix; the result is the same.
    audio::MonoMixer mixer(spec.channels, static_cast<std::size_t>(reader->sample_count() / spec.channels));
    reader->read_samples([&](std::span<const float> block) { mixer.push(block); });
    std::vector<float> samples = mixer.take();

    if (spec.sample_rate != kRecognitionRate) {
        auto resampled = audio::resample(samples, spec.sample_rate, kRecognitionRate);
        if (!resampled) return fail(std::move(resampled.error()));
        samples = std::move(*resampled);
    }

    // Logged before the empty check, so a file without samples still leaves a trace of 0 samples.
    // 48000 samples are reported as 3.0s.
    logging::info(kTarget, "Loaded {} samples ({:.1f}s at 16kHz)", samples.size(),
                  static_cast<double>(samples.size()) / kRecognitionRate);
    if (samples.empty()) return fail(AppError::general("WAV file contains no audio samples"));

    // Runs last so that it also covers values the mixing and resampling produced, not just those
    // in the file.
    if (const std::size_t invalid = sanitize_samples(samples); invalid > 0) {
        logging::warn(kTarget, "{} invalid (NaN/Inf) samples found, replacing with 0.0", invalid);
    }
    return samples;
}

Result<PipelineOutput> transcribe_file(const std::filesystem::path& model_path, const std::filesystem::path& wav_path,
                                       const std::optional<std::string>& language) {
    logging::info(kTarget, "Starting transcription: model={}, wav={}", model_path.string(), wav_path.string());
    // The recording comes before the model, so a WAV file that cannot be opened fails without the
    // cost of loading one.
    auto samples = load_recording(wav_path);
    if (!samples) return fail(std::move(samples.error()));

    logging::info(kTarget, "Loading Whisper model from: {}", model_path.string());
    auto engine = TranscriptionEngine::load(model_path);
    if (!engine) return fail(std::move(engine.error()));
    logging::info(kTarget, "Whisper model loaded successfully");

    logging::info(kTarget, "Starting Whisper inference...");
    auto result = engine->transcribe(*samples, language);
    if (!result) return fail(std::move(result.error()));
    logging::info(kTarget, "Transcription complete: {} segments", result->segments.size());

    return PipelineOutput{std::move(result->segments), std::move(result->detected_language)};
}

}  // namespace quorvane::transcription
