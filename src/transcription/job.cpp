#include "transcription/job.hpp"

namespace quorvane::transcription {

std::future<TranscriptionJobResult> start_transcription_job(core::Runtime& runtime, TranscriptionJobInput input) {
    return runtime.spawn_blocking("transcription_job", [input = std::move(input)]() {
        return transcribe_file(input.model_path, input.wav_path, input.session_id, input.language);
    });
}

}  // namespace quorvane::transcription
