// Continuous conversion: block by block it gives what one conversion of the
// whole stream gives, with no gap or restart at block edges, and after a flush
// the output covers exactly the input's duration.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "audio/resampler.hpp"
#include "audio/stream_resampler.hpp"

using namespace quorvane::audio;

namespace {

// The phase is computed from the index instead of being accumulated, so rounding error doesn't
// build up over long inputs.
std::vector<float> sine(double frequency, std::uint32_t rate, std::size_t n, double amplitude = 0.5) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    return out;
}

// Feeds the input in random blocks of 0 to largest samples, empty ones included, which leave the
// position where it was. It doesn't flush, so the result lacks whatever the resampler still holds
// back. The generator belongs to the caller, so each call continues its sequence with different
// cuts.
std::vector<float> in_blocks(StreamResampler& resampler, const std::vector<float>& input, std::mt19937& random,
                             std::size_t largest) {
    std::vector<float> out;
    std::uniform_int_distribution<std::size_t> size(0, largest);
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = std::min(size(random), input.size() - at);
        resampler.process(std::span(input).subspan(at, n), out);
        at += n;
    }
    return out;
}

}  // namespace

TEST(StreamResampler, BlocksGiveTheSameSamplesAsOneConversion) {
    // A fixed seed keeps the block sizes the same from run to run with a given standard library,
    // so a mismatch can be reproduced.
    std::mt19937 random(7);
    for (auto [from, to] : {std::pair{48000u, 16000u}, {44100u, 16000u}, {8000u, 16000u}, {22050u, 16000u}}) {
        const auto input = sine(440.0, from, from * 2);
        auto whole = resample(input, from, to).value();
        auto stream = StreamResampler::create(from, to).value();
        auto blocks = in_blocks(stream, input, random, from / 10);
        // The stream may already have given more than the single conversion, so only a minimum is
        // required; it also keeps blocks[i] in range below. The samples themselves must be equal,
        // not merely close.
        ASSERT_GE(blocks.size(), whole.size()) << from;
        for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(blocks[i], whole[i]) << from << " at " << i;
    }
}

TEST(StreamResampler, ManyPassesOfASineHaveNoGapOrClick) {
    // 30 s of a 48 kHz microphone in 100 ms passes.
    const auto input = sine(440.0, 48000, 48000 * 30);
    auto stream = StreamResampler::create(48000, 16000).value();
    std::vector<float> out;
    // The fixed subspan length relies on the input being a multiple of 4800: 1,440,000 samples
    // make exactly 300 passes. Another length would need the last block clamped.
    for (std::size_t at = 0; at < input.size(); at += 4800) stream.process(std::span(input).subspan(at, 4800), out);
    stream.flush(out);
    ASSERT_EQ(out.size(), 16000u * 30);
    // Output k stands for input position 3k + 2; away from the start the
    // signal is the sine itself to within the filter's ripple.
    double worst = 0.0;
    // Skips 200 outputs at each end, where the filter reaches into silence. Writing the bound as k
    // + 200 avoids unsigned wrap-around on a short output.
    for (std::size_t k = 200; k + 200 < out.size(); ++k) {
        const double expected = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * (3.0 * k + 2.0) / 48000.0);
        worst = std::max(worst, std::abs(out[k] - expected));
    }
    EXPECT_LT(worst, 1e-3);
}

TEST(StreamResampler, FlushedOutputMatchesTheInputDuration) {
    struct Case {
        std::uint32_t from;
        std::size_t input;
        std::size_t expected;
    };
    // The short cases cover the edges: 100 samples at 48 kHz are 33.3 outputs, hence the tolerance
    // of one, and an empty input goes straight to flush without any process call. The last case
    // has equal rates.
    for (const auto& c : {Case{48000, 48000 * 60, 16000 * 60}, Case{44100, 44100 * 10, 16000 * 10},
                          Case{8000, 8000 * 3, 16000 * 3}, Case{48000, 100, 33}, Case{48000, 0, 0},
                          Case{16000, 12345, 12345}}) {
        auto stream = StreamResampler::create(c.from, 16000).value();
        std::vector<float> out;
        const std::vector<float> input(c.input, 0.1f);
        for (std::size_t at = 0; at < input.size(); at += 4410)
            stream.process(std::span(input).subspan(at, std::min<std::size_t>(4410, input.size() - at)), out);
        stream.flush(out);
        EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(c.expected), 1.0) << c.from << " " << c.input;
    }
}

TEST(StreamResampler, RefusesAZeroRate) {
    EXPECT_EQ(StreamResampler::create(48000, 0).error().text(),
              "Failed to create resampler: Invalid resample_ratio provided: 0. resample_ratio must be > 0");
    EXPECT_FALSE(StreamResampler::create(0, 16000).has_value());
}
