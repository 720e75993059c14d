/*
 * Pins down one-shot rate conversion: how many samples come out, how the signal behaves at the
 * edges, and which rates are refused. Each test builds its own input and shares no state with the
 * others, so their order doesn't matter. Expected numbers are tied to the converter's fixed read
 * offset and reach, so a change to either moves lengths, edge values and peak position together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/resampler.hpp"

using quorvane::audio::resample;

TEST(Resample, OutputLengthFollowsTheConvertersReach) {
    struct Case {
        std::size_t input;
        std::uint32_t from, to;
        std::size_t expected;
    };
    // The shortfall is fixed, not proportional: 4800 samples at 48 kHz would be 1600 by ratio but
    // give 1556, and 2,880,000 would be 960,000 but give 959,956, 44 fewer both times. 132 and 133
    // sit on either side of the first output.
    const Case cases[] = {
        {4800, 48000, 16000, 1556}, {133, 48000, 16000, 1},       {132, 48000, 16000, 0},
        {4410, 44100, 16000, 1553}, {800, 8000, 16000, 1340},     {0, 48000, 16000, 0},
        {2'880'000, 48000, 16000, 959'956},
    };
    for (const auto& c : cases) {
        std::vector<float> in(c.input, 0.25f);
        auto out = resample(in, c.from, c.to);
        ASSERT_TRUE(out.has_value()) << c.input << " @ " << c.from;
        EXPECT_EQ(out->size(), c.expected) << c.input << " samples " << c.from << " -> " << c.to;
    }
}

TEST(Resample, EqualRatesCopy) {
    const std::vector<float> in{0.5f, -1.0f, 3.0f};
    EXPECT_EQ(resample(in, 44100, 44100).value(), in);
    EXPECT_TRUE(resample({}, 16000, 16000).value().empty());
}

TEST(Resample, ZeroTargetRateIsRefused) {
    auto out = resample(std::vector<float>(1000, 0.0f), 48000, 0);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text(),
              "Failed to create resampler: Invalid resample_ratio provided: 0. resample_ratio must be > 0");
    auto zero_source = resample(std::vector<float>(1000, 0.0f), 0, 16000);
    ASSERT_FALSE(zero_source.has_value());
    EXPECT_TRUE(zero_source.error().text().starts_with("Failed to create resampler: "));
}

TEST(Resample, ConstantInputSettlesAtOneAfterTheEdge) {
    auto out = resample(std::vector<float>(4800, 1.0f), 48000, 16000).value();
    ASSERT_EQ(out.size(), 1556u);
    EXPECT_NEAR(out[0], 1.070f, 0.001f);
    EXPECT_NEAR(out[1], 0.968f, 0.001f);
    EXPECT_NEAR(out[2], 1.017f, 0.001f);
    // The jump from silence to 1.0 rings through the first outputs, as the three values above
    // show, so the tight tolerance starts at index 50.
    for (std::size_t i = 50; i < out.size(); ++i) EXPECT_NEAR(out[i], 1.0f, 1e-4f) << "at " << i;
}

TEST(Resample, ImpulseLandsOneSampleEarly) {
    std::vector<float> in(4800, 0.0f);
    in[300] = 1.0f;
    auto out = resample(in, 48000, 16000).value();
    auto peak = std::ranges::max_element(out);
    // Output k reads input position 3k + 2, so output 99 stands for 299, the closest to the
    // impulse at 300; output 100 would stand for 302.
    EXPECT_EQ(peak - out.begin(), 99);
    EXPECT_NEAR(*peak, 0.267f, 0.001f);
}

TEST(Resample, UpsamplingKeepsTheSignalShape) {
    // A slow sine survives a 2x up-conversion: output i stands for input (i + 1) / 2 - 1.
    std::vector<float> in(800);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(2.0f * 3.14159265f * 100.0f * i / 8000.0f);
    auto out = resample(in, 8000, 16000).value();
    ASSERT_EQ(out.size(), 1340u);
    // The range stays clear of both edges, and the odd step alternates between positions on an
    // input sample (k = 437 reads 218) and halfway between two (k = 400 reads 199.5).
    for (std::size_t k = 400; k < 1200; k += 37) {
        const double pos = (k + 1) * 0.5 - 1.0;
        const double expected = std::sin(2.0 * 3.14159265 * 100.0 * pos / 8000.0);
        EXPECT_NEAR(out[k], expected, 2e-3) << "at " << k;
    }
}
