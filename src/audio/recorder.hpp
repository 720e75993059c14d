#pragma once
// The recording engine handle. Placeholder: the audio subsystem fills it in.
namespace quorvane::audio {

class Recorder {};

}  // namespace quorvane::audio
