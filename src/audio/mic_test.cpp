/*
 * Caps the capture's buffer on construction; 48000 Hz stereo gives 960000 samples.
 */
#include "audio/mic_test.hpp"

namespace quorvane::audio {

MicTest::MicTest(AudioCapture capture) : capture_(std::move(capture)) {
    capture_.buffer->set_limit(std::size_t{capture_.sample_rate} * capture_.channels * kBufferSeconds);
}

}  // namespace quorvane::audio
