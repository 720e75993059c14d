#pragma once
// From a recording to recognised segments: read the WAV file, mix its channels
// to mono, bring it to 16 kHz, clean the signal and run the engine. Synchronous
// and CPU-heavy: callers run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "transcription/engine.hpp"

namespace quorvane::transcription {

inline constexpr std::uint32_t kRecognitionRate = 16000;

struct PipelineOutput {
    // In the engine's order.
    std::vector<TranscribedSegment> segments;
    // What the engine detected; empty when a language was imposed.
    std::optional<std::string> language;
};

// Reads a WAV file into 16 kHz mono samples ready for recognition, logging
// what it loaded. Fails with "Failed to open WAV file: {}", the resampler's
// text, or "WAV file contains no audio samples".
Result<std::vector<float>> load_recording(const std::filesystem::path& wav_path);

// The whole pipeline for one file; the engine is loaded for this call only.
Result<PipelineOutput> transcribe_file(const std::filesystem::path& model_path, const std::filesystem::path& wav_path,
                                       const std::optional<std::string>& language);

}  // namespace quorvane::transcription
