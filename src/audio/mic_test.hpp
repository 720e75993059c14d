#pragma once
// The microphone test's open capture: the device under test, whose samples a
// level thread takes every 50 ms. The buffer is capped, so a test whose level
// thread has gone away cannot grow it without bound.
#include <cstdint>

#include "audio/capture.hpp"

namespace quorvane::audio {

class MicTest {
public:
    // Seconds of audio the buffer keeps when nobody takes it.
    static constexpr std::size_t kBufferSeconds = 10;

    explicit MicTest(AudioCapture capture);
    AudioCapture& capture() { return capture_; }
    SampleBuffer& buffer() { return *capture_.buffer; }

private:
    AudioCapture capture_;
};

}  // namespace quorvane::audio
