#include "transcription/job.hpp"

#include <exception>
#include <optional>
#include <thread>

namespace quorvane::transcription {
namespace {

// ggml parallelises recognition with OpenMP, whose worker team belongs to the
// thread that calls it and lives as long as that thread. Pool threads live for
// the whole run, so every pool thread that ever recognised would keep a team
// of its own; once those teams outnumber the cores, libgomp stops spinning and
// every one of the thousands of parallel regions of a run waits on a futex,
// making recognition about three times slower. A thread of the job's own, gone
// when the job ends, takes its team with it.
template <class F>
auto run_on_own_thread(F work) {
    std::optional<decltype(work())> result;
    std::exception_ptr failure;
    std::jthread([&] {
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

}  // namespace

std::future<TranscriptionJobResult> start_transcription_job(core::Runtime& runtime, TranscriptionJobInput input) {
    return runtime.spawn_blocking("transcription_job", [input = std::move(input)]() {
        return run_on_own_thread(
            [&] { return transcribe_file(input.model_path, input.wav_path, input.language); });
    });
}

}  // namespace quorvane::transcription
