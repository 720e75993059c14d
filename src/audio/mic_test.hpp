#pragma once
// The microphone test's open capture stream. Placeholder: the audio subsystem fills it in.
namespace quorvane::audio {

class MicTest {};

}  // namespace quorvane::audio
