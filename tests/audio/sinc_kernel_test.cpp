// The batched kernel against one output at a time: every output of a run has
// exactly the bits the single-output form gives at its read position, on the
// whole-step path as well as on the general one, and the shared table is the
// one built afresh.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/sinc_kernel.hpp"

using namespace quorvane::audio;

TEST(SincKernel, RunsGiveTheBitsOfOneOutputAtATime) {
    struct Case {
        std::uint32_t from, to;
        double start;       // read position before the first output
        std::size_t count;  // outputs asked for
    };
    const Case cases[] = {
        {48000, 16000, -128.0, 1500}, {48000, 16000, -128.0, 1}, {96000, 16000, 10.0, 777},
        {48000, 16000, 7.5, 900},     {44100, 16000, -128.0, 1500}, {44100, 16000, 31.62, 1201},
        {22050, 16000, -128.0, 2000}, {8000, 16000, -128.0, 4000}, {16000, 48000, -128.0, 5000},
        {48000, 16000, 0.0, 0},
    };
    constexpr std::int64_t kLead = 2 * sinc::kTaps;  // silence before input index 0
    std::vector<float> input(kLead + 6000, 0.0f);
    for (std::size_t i = kLead; i < input.size(); ++i) input[i] = static_cast<float>(0.6 * std::sin(0.013 * i));

    for (const auto& c : cases) {
        const double ratio = sinc::ratio_for(c.from, c.to).value();
        const auto table = sinc::shared_table(sinc::cutoff_for(ratio));
        ASSERT_EQ(*table, sinc::build_table(sinc::cutoff_for(ratio))) << c.from;
        EXPECT_EQ(table, sinc::shared_table(sinc::cutoff_for(ratio))) << "one table per rate pair";

        std::vector<float> run{42.0f};  // outputs are appended after what is there
        const double end = sinc::interpolate_run(input, -kLead, *table, c.start, 1.0 / ratio, c.count, run);
        ASSERT_EQ(run.size(), c.count + 1);
        EXPECT_EQ(run[0], 42.0f);

        double pos = c.start;
        for (std::size_t k = 0; k < c.count; ++k) {
            pos += 1.0 / ratio;
            const auto first = static_cast<std::int64_t>(std::floor(pos));
            const float one = sinc::interpolate(input.data() + (first + kLead), *table, pos);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(run[k + 1]), std::bit_cast<std::uint32_t>(one))
                << c.from << " -> " << c.to << " from " << c.start << " at " << k;
        }
        EXPECT_EQ(end, pos) << c.from << " -> " << c.to;
    }
}
