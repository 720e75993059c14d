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
