#pragma once
// The transcription job: the pipeline as one task on the runtime's blocking pool.
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "transcription/pipeline.hpp"

namespace quorvane::transcription {

struct TranscriptionJobInput {
    std::filesystem::path model_path;
    std::filesystem::path wav_path;
    std::optional<std::string> language;
};

// The pipeline's own result, or (as the outer error) the runtime's
// description of a job that did not complete.
using TranscriptionJobResult = core::Joined<Result<PipelineOutput>>;

// Starts the job on `runtime`'s blocking pool; the inputs move into it.
std::future<TranscriptionJobResult> start_transcription_job(core::Runtime& runtime, TranscriptionJobInput input);

}  // namespace quorvane::transcription
