#pragma once
// Conversions shared by the recorder and the microphone test.
#include <cstdint>
#include <span>

namespace quorvane::audio {

// The level of a block from 0 to 1: the rms in dB mapped from -60..0 dB to
// 0..1; silence and an empty block give 0, a value that is not a number
// passes through.
float audio_level(std::span<const float> samples);

// x × 32767 clamped to the 16-bit range and truncated; not-a-number gives 0.
std::int16_t to_pcm16(float x);

}  // namespace quorvane::audio
