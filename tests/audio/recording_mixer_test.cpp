// The mixer against a system-audio source that lags, dies or starts early:
// exact blocks in, exact frames out. Both sources deliver 16 kHz mono, so a
// sample is a frame and every number below is one the file would hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/recording_mixer.hpp"

using namespace quorvane;
using namespace quorvane::audio;

namespace {

constexpr float kMic = 0.25f;      // written as 8191
constexpr float kSystem = -0.5f;   // written as -16383

struct Step {
    std::size_t microphone = 0;  // frames each source delivers before the pass
    std::size_t system = 0;
};

struct Written {
    std::size_t frames = 0;
    std::size_t mic_frames = 0, mic_silent = 0;        // left: the microphone's value / silence
    std::size_t system_frames = 0, system_silent = 0;  // right: the system's value / silence
    std::size_t other = 0;                             // any other sample: a mixing fault
    std::vector<std::size_t> per_pass;
};

void count(const MixedFrames& mixed, Written& w) {
    for (std::size_t i = 0; i < mixed.frames; ++i) {
        const auto left = mixed.interleaved[2 * i], right = mixed.interleaved[2 * i + 1];
        if (left == 8191) ++w.mic_frames; else if (left == 0) ++w.mic_silent; else ++w.other;
        if (right == -16383) ++w.system_frames; else if (right == 0) ++w.system_silent; else ++w.other;
    }
    w.frames += mixed.frames;
}

Written run(const std::vector<Step>& steps) {
    auto mixer = RecordingMixer::create({16000, 1}, {16000, 1}, true).value();
    Written w;
    for (const auto& step : steps) {
        mixer.add_microphone(std::vector<float>(step.microphone, kMic));
        mixer.add_system(std::vector<float>(step.system, kSystem));
        const auto pass = mixer.mix();
        count(pass, w);
        w.per_pass.push_back(pass.frames);
    }
    count(mixer.drain(), w);
    return w;
}

}  // namespace

TEST(RecordingMixer, SystemAudioThatLagsDiesOrStartsEarly) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::size_t> per_pass;  // frames written by each pass
        std::size_t mic_frames, system_frames, system_silent;
    };
    const Case cases[] = {
        // Jitter: the system's blocks come a pass late; nothing is lost and no
        // silence is put in, so the file is as long as the time recorded.
        {"lags a pass behind", {{1600, 0}, {1600, 1600}, {1600, 1600}, {0, 1600}}, {0, 1600, 1600, 1600},
         4800, 4800, 0},
        // It stops delivering: the microphone is held back up to a quarter
        // second (4000 frames), then written on with the right channel silent.
        {"dies after a tenth of a second", {{1600, 1600}, {1600, 0}, {1600, 0}, {1600, 0}, {1600, 0}},
         {1600, 0, 0, 800, 1600}, 8000, 1600, 6400},
        // It delivers before the microphone has begun: held until the microphone comes.
        {"starts before the microphone", {{0, 1600}, {0, 1600}, {1600, 0}, {1600, 0}}, {0, 0, 1600, 1600},
         3200, 3200, 0},
    };
    for (const auto& c : cases) {
        const auto w = run(c.steps);
        EXPECT_EQ(w.per_pass, c.per_pass) << c.what;
        EXPECT_EQ(w.mic_frames, c.mic_frames) << c.what << ": every microphone frame, once";
        EXPECT_EQ(w.mic_silent, w.frames - c.mic_frames) << c.what;
        EXPECT_EQ(w.system_frames, c.system_frames) << c.what;
        EXPECT_EQ(w.system_silent, c.system_silent) << c.what;
        EXPECT_EQ(w.frames, std::max(c.mic_frames, c.system_frames)) << c.what << ": no frame made up";
        EXPECT_EQ(w.other, 0u) << c.what;
    }
}
