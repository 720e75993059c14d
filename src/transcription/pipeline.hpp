#pragma once
// From a recording to recognised segments: read the WAV file, mix its channels
// to mono, bring it to 16 kHz, clean the signal and run the engine. Synchronous
// and CPU-heavy: callers run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/segments.hpp"
#include "error.hpp"
#include "transcription/engine.hpp"

namespace quorvane::transcription {

inline constexpr std::uint32_t kRecognitionRate = 16000;

struct PipelineOutput {
    // In the engine's order, without speaker or confidence: the channels were mixed.
    std::vector<db::NewSegment> segments;
    // What the engine detected; empty when a language was imposed.
    std::optional<std::string> language;
};

// Mixes interleaved frames to mono as they arrive: each whole frame becomes the
// mean of its samples (summed in channel order); a trailing incomplete frame
// is dropped.
class MonoMixer {
public:
    explicit MonoMixer(std::uint16_t channels, std::size_t expected_frames = 0);
    void push(std::span<const float> interleaved);
    std::vector<float> take() { return std::move(mono_); }

private:
    std::uint16_t channels_;
    std::uint16_t filled_ = 0;
    float sum_ = 0.0f;
    std::vector<float> mono_;
};

// Replaces NaN and infinite samples by 0 and clamps the rest to [-1, 1];
// returns how many were not finite.
std::size_t sanitize_samples(std::span<float> samples);

// Reads a WAV file into 16 kHz mono samples ready for recognition, logging
// what it loaded. Fails with "Failed to open WAV file: {}", the resampler's
// text, or "WAV file contains no audio samples".
Result<std::vector<float>> load_recording(const std::filesystem::path& wav_path);

// The engine's segments as rows of one session, in order.
std::vector<db::NewSegment> to_new_segments(std::span<const TranscribedSegment> segments, std::int64_t session_id);

// The whole pipeline for one file; the engine is loaded for this call only.
Result<PipelineOutput> transcribe_file(const std::filesystem::path& model_path, const std::filesystem::path& wav_path,
                                       std::int64_t session_id, const std::optional<std::string>& language);

}  // namespace quorvane::transcription
