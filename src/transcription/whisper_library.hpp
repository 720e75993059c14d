#pragma once
// Process-wide set-up of whisper.cpp and ggml, done once before the first context.

namespace quorvane::transcription {

// Sends the libraries' own diagnostics into our log (target
// quorvane_lib::transcription::whisper; their chatty info lines at debug) and
// loads ggml's CPU backends, which Debian's ggml provides as loadable modules:
// without them whisper aborts on the first context. Safe to call from any
// thread, any number of times.
void prepare_whisper_library();

}  // namespace quorvane::transcription
