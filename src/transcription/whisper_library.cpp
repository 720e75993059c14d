#include "transcription/whisper_library.hpp"

#include <ggml-backend.h>
#include <ggml.h>
#include <whisper.h>

#include <mutex>
#include <string>
#include <string_view>

#include "logging/log.hpp"

namespace quorvane::transcription {
namespace {

constexpr std::string_view kTarget = "quorvane_lib::transcription::whisper";

logging::Level level_of(ggml_log_level level) {
    switch (level) {
        case GGML_LOG_LEVEL_ERROR: return logging::Level::Error;
        case GGML_LOG_LEVEL_WARN: return logging::Level::Warn;
        case GGML_LOG_LEVEL_DEBUG: return logging::Level::Trace;
        default: return logging::Level::Debug;
    }
}

// The libraries hand over pieces of lines (a line may be continued with
// GGML_LOG_LEVEL_CONT), so each thread gathers its own until a newline.
// Called from inside the libraries, on their own threads too: nothing may
// escape it, so what cannot be logged (no memory, a failing sink) is dropped
// rather than unwound through code that cannot clean up after it.
void forward_library_log(ggml_log_level level, const char* text, void*) noexcept {
    thread_local std::string pending;
    thread_local logging::Level pending_level = logging::Level::Debug;
    if (text == nullptr) return;
    try {
        if (level != GGML_LOG_LEVEL_CONT) pending_level = level_of(level);
        pending += text;
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string_view line(pending.data(), newline);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
            if (!line.empty() && logging::enabled(pending_level, kTarget)) logging::write(pending_level, kTarget, line);
            pending.erase(0, newline + 1);
        }
    } catch (...) {
        pending.clear();
    }
}

}  // namespace

void prepare_whisper_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        ggml_log_set(forward_library_log, nullptr);
        whisper_log_set(forward_library_log, nullptr);
        ggml_backend_load_all();
    });
}

}  // namespace quorvane::transcription
