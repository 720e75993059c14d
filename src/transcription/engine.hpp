#pragma once
// Speech recognition over whisper.cpp, on the CPU: one context loaded from a
// ggml model file turns 16 kHz mono samples into time-stamped text segments.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.hpp"

struct whisper_context;

namespace quorvane::transcription {

struct TranscribedSegment {
    std::string text;  // trimmed, never empty
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
};

struct TranscriptionResult {
    std::vector<TranscribedSegment> segments;
    // Only when no language was imposed and the library named one ("de").
    std::optional<std::string> detected_language;
};

// One segment as the library reports it: times in 10 ms units, raw text.
struct LibrarySegment {
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
    const char* text = nullptr;
};

// Turns the library's segments into ours: times in milliseconds, text checked
// for UTF-8 and trimmed, blank segments left out. One bad text fails all.
Result<std::vector<TranscribedSegment>> collect_segments(std::span<const LibrarySegment> segments);

// Recognition threads for a machine that reports `logical_processors`
// (0 when unknown): at most 8, and 4 when unknown.
int recognition_thread_count(unsigned logical_processors);

class TranscriptionEngine {
public:
    // Every failure is a General error with the fixed texts
    // ("Whisper model not found: {}", "Failed to load Whisper model: {}", …).
    static Result<TranscriptionEngine> load(const std::filesystem::path& model_path);

    // Runs one full recognition on its own decoding state. `language` imposes
    // a language code ("en"); none lets the library detect it.
    Result<TranscriptionResult> transcribe(std::span<const float> samples,
                                           const std::optional<std::string>& language) const;

private:
    struct ContextFree {
        void operator()(whisper_context* ctx) const;
    };
    explicit TranscriptionEngine(std::unique_ptr<whisper_context, ContextFree> ctx) : ctx_(std::move(ctx)) {}

    std::unique_ptr<whisper_context, ContextFree> ctx_;
};

}  // namespace quorvane::transcription
