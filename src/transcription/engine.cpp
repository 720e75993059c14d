/*
 * Loads a whisper.cpp context from a model file and runs recognition with it. `load` checks the
 * path before the library opens it and gives the context to the engine, which frees it on
 * destruction. A `transcribe` call creates its own decoding state, runs the model on it and reads
 * the segments back as borrowed pointers. collect_segments then copies them into owned strings
 * before that state is freed. Failures along the way, including exceptions thrown during
 * inference, come back as AppError values.
 */
#include "transcription/engine.hpp"

#include <whisper.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <format>
#include <system_error>
#include <thread>

#include "logging/log.hpp"
#include "utf8.hpp"
#include "transcription/whisper_library.hpp"

namespace quorvane::transcription {
namespace {

constexpr std::string_view kTarget = "quorvane_lib::transcription::engine";
// Serves only the duration in the log (48000 samples show as 3.0s); nothing here resamples, so the
// caller must deliver this rate.
constexpr double kSampleRate = 16000.0;

// As the deleter of a unique_ptr it releases the state on each early return of `transcribe`.
struct StateFree {
    void operator()(whisper_state* state) const { whisper_free_state(state); }
};

std::string recognition_failure(int code) {
    switch (code) {
        case -1: return "Failed to calculate the spectrogram for some reason.";
        case 7: return "Failed to run the encoder.";
        case 8: return "Failed to run the decoder.";
        default: return std::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
    }
}

AppError segment_text_error(std::string inner) {
    return AppError::general("Failed to get segment text: " + std::move(inner));
}

}  // namespace

void TranscriptionEngine::ContextFree::operator()(whisper_context* ctx) const { whisper_free(ctx); }

int recognition_thread_count(unsigned logical_processors) {
    // hardware_concurrency may return 0 when it cannot tell. Otherwise 2 processors give 2 threads
    // and 16 give 8.
    if (logical_processors == 0) return 4;
    return static_cast<int>(std::min(logical_processors, 8u));
}

Result<std::vector<TranscribedSegment>> collect_segments(std::span<const LibrarySegment> segments) {
    std::vector<TranscribedSegment> out;
    for (const auto& segment : segments) {
        if (segment.text == nullptr) return fail(segment_text_error("Whisper returned a null pointer."));
        const std::string_view raw(segment.text);
        // Checked before trimming, so the reported index refers to the text as the library gave it
        // and the trim works on valid UTF-8.
        if (auto fault = find_utf8_fault(raw)) {
            return fail(segment_text_error(
                fault->length ? std::format("Invalid UTF-8 detected in a string from Whisper. Index: {}, Length: {}.",
                                            fault->index, *fault->length)
                              : std::format("Invalid UTF-8 detected in a string from Whisper. Index: {}.", fault->index)));
        }
        const auto text = trim_unicode_whitespace(raw);
        // Leaving blanks out means the result can hold fewer segments than the library counted, or
        // none, and still be a success.
        if (text.empty()) continue;
        // Library times count in units of 10 ms: a t0 of 150 becomes 1500 ms.
        out.push_back({std::string(text), segment.t0 * 10, segment.t1 * 10});
    }
    return out;
}

Result<TranscriptionEngine> TranscriptionEngine::load(const std::filesystem::path& model_path) {
    const std::string& native = model_path.native();
    // A path with a NUL byte cannot name a file, so the lookup fails for it too.
    std::error_code ec;
    // c_str() would end at the NUL, and the library would open a shorter, different path.
    const bool has_nul = native.find('\0') != std::string::npos;
    // The error_code overload reports a failed lookup through `ec` instead of throwing.
    const auto status = has_nul ? std::filesystem::file_status{} : std::filesystem::status(model_path, ec);
    if (has_nul || ec || !std::filesystem::exists(status)) {
        return fail(AppError::general(std::format("Whisper model not found: {}", native)));
    }

    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    params.dtw_mem_size = 128u * 1024u * 1024u;
    logging::info(kTarget, "Whisper context: use_gpu={}, flash_attn={}", params.use_gpu, params.flash_attn);

    // Tested after the lookup, so a missing file with a badly encoded name is reported as not
    // found.
    if (find_utf8_fault(native)) return fail(AppError::general("Invalid model path encoding"));

    prepare_whisper_library();
    // The context comes without a decoding state; `transcribe` supplies one for each call.
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(native.c_str(), params);
    if (ctx == nullptr) {
        return fail(AppError::general("Failed to load Whisper model: Failed to create a new whisper context."));
    }
    return TranscriptionEngine(std::unique_ptr<whisper_context, ContextFree>(ctx));
}

Result<TranscriptionResult> TranscriptionEngine::transcribe(std::span<const float> samples,
                                                            const std::optional<std::string>& language) const {
    std::unique_ptr<whisper_state, StateFree> state(whisper_init_state(ctx_.get()));
    if (!state) return fail(AppError::general("Failed to create Whisper state: Failed to create a new whisper context."));

    const int threads = recognition_thread_count(std::thread::hardware_concurrency());

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = threads;
    params.translate = false;
    // Keeps earlier decoded text from serving as a prompt for the decoder.
    params.no_context = true;
    params.single_segment = false;
    params.print_special = false;
    params.print_progress = true;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.token_timestamps = true;
    // Borrows the caller's string, which outlives the inference call below; a null pointer makes
    // the library detect the language.
    params.language = language ? language->c_str() : nullptr;

    logging::info(kTarget, "Running Whisper inference: {} samples ({:.1f}s), {} threads", samples.size(),
                  static_cast<double>(samples.size()) / kSampleRate, threads);

    if (samples.empty()) return fail(AppError::general("Whisper transcription failed: Input sample buffer was empty."));
    // The library takes the count as an int, so a larger size would be narrowed to a wrong one.
    // The limit is about 37 hours at 16 kHz.
    if (samples.size() > static_cast<std::size_t>(INT_MAX)) {
        return fail(AppError::general("Whisper transcription failed: Input sample buffer is too large."));
    }

    int code = 0;
    // Turns anything thrown during inference into an error value, so callers have only the Result
    // to check.
    try {
        code = whisper_full_with_state(ctx_.get(), state.get(), params, samples.data(),
                                       static_cast<int>(samples.size()));
    } catch (const std::exception& e) {
        return fail(AppError::general(std::format("Whisper inference panicked: {}", e.what())));
    } catch (...) {
        return fail(AppError::general("Whisper inference panicked: unknown panic in whisper native code"));
    }
    if (code != 0) return fail(AppError::general("Whisper transcription failed: " + recognition_failure(code)));
    logging::info(kTarget, "Whisper inference completed successfully");

    TranscriptionResult result;
    if (!language) {
        // whisper_lang_str gives null for an unknown id; detected_language then stays empty and
        // the run still succeeds.
        if (const char* code_text = whisper_lang_str(whisper_full_lang_id_from_state(state.get()))) {
            result.detected_language = code_text;
            logging::info(kTarget, "Whisper detected language: {}", code_text);
        }
    }

    const int n = whisper_full_n_segments_from_state(state.get());
    logging::info(kTarget, "Extracting {} segments", n);
    std::vector<LibrarySegment> raw;
    // A negative count cast to size_t would ask for an enormous reservation; the loop below simply
    // does not run for it.
    raw.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        LibrarySegment segment;
        segment.t0 = whisper_full_get_segment_t0_from_state(state.get(), i);
        segment.t1 = whisper_full_get_segment_t1_from_state(state.get(), i);
        // The pointer belongs to `state`, so `raw` must not be used after the state is gone.
        segment.text = whisper_full_get_segment_text_from_state(state.get(), i);
        raw.push_back(segment);
    }
    auto segments = collect_segments(raw);
    // One unreadable segment discards the whole run, so no transcript with a silent gap is
    // returned.
    if (!segments) return fail(std::move(segments.error()));
    result.segments = std::move(*segments);
    return result;
}

}  // namespace quorvane::transcription
