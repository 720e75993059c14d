// The recording file's bytes, its size limit and naming, and the sample
// conversions shared by the recorder and the microphone test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/level.hpp"
#include "audio/wav/writer.hpp"
#include "recording_file.hpp"
#include "support/temp_dir.hpp"

using namespace quorvane;
using namespace quorvane::audio;

TEST(WavFile, CanonicalHeaderWithLengthsFilledIn) {
    test::TempDir dir;
    auto writer = WavWriter::create(dir / "a.wav").value();
    // Six samples are three stereo frames, or 12 data bytes: the file is 44 + 12 = 56 bytes long
    // and the length near its start is 36 + 12 = 48.
    const std::vector<std::int16_t> frames{1, -1, 32767, -32768, 0x1234, 0x5678};
    ASSERT_TRUE(writer.write_frames(frames).has_value());
    ASSERT_TRUE(writer.finalize().has_value());

    auto file = test::read_recording(dir / "a.wav");
    const std::vector<std::uint8_t> header{
        'R', 'I', 'F', 'F', 48, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
        0x80, 0x3e, 0, 0, 0x00, 0xfa, 0, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 12, 0, 0, 0};
    ASSERT_EQ(file.bytes.size(), 56u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.bytes.begin(), file.bytes.begin() + 44), header);
    EXPECT_THAT(file.left, ::testing::ElementsAre(1, 32767, 0x1234));
    EXPECT_THAT(file.right, ::testing::ElementsAre(-1, -32768, 0x5678));
}

TEST(WavFile, AWriterDroppedMidwayStillDescribesWhatItWrote) {
    test::TempDir dir;
    {
        // The inner scope destroys the writer without finalize, so its destructor has to fill in
        // the lengths before the file is read. 2000 samples take 4000 bytes, which gives 4036 for
        // the outer length and 1000 frames per channel.
        auto writer = WavWriter::create(dir / "a.wav").value();
        ASSERT_TRUE(writer.write_frames(std::vector<std::int16_t>(2000, 7)).has_value());
    }
    auto file = test::read_recording(dir / "a.wav");
    EXPECT_EQ(file.u32_at(40), 4000u);
    EXPECT_EQ(file.u32_at(4), 4036u);
    EXPECT_EQ(file.left.size(), 1000u);
}

TEST(WavFile, RefusesToGrowPastItsLimitInsteadOfWrapping) {
    // The outer length is the data size plus 36 and must fit in 32 bits too. A limit divisible by
    // 4 ends on a whole stereo frame.
    EXPECT_LE(kMaxWavDataBytes + 36, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(kMaxWavDataBytes % 4, 0u);

    test::TempDir dir;
    // With a 40-byte limit the first 16 samples take 32 bytes; six more would make 44 and are
    // refused whole. The writer can still be finalized, and the recorded length stays 32.
    auto writer = WavWriter::create(dir / "a.wav", 40).value();
    ASSERT_TRUE(writer.write_frames(std::vector<std::int16_t>(16, 1)).has_value());
    auto refused = writer.write_frames(std::vector<std::int16_t>(6, 1));
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("4 GiB"));
    ASSERT_TRUE(writer.finalize().has_value());
    EXPECT_EQ(test::read_recording(dir / "a.wav").u32_at(40), 32u);
}

TEST(WavFile, CreationFailsInAMissingFolder) {
    test::TempDir dir;
    auto writer = WavWriter::create(dir / "missing" / "a.wav");
    ASSERT_FALSE(writer.has_value());
    EXPECT_EQ(writer.error(), "No such file or directory");
}

TEST(RecordingName, NeverReplacesAnExistingFile) {
    test::TempDir dir;
    // Nothing is written between these calls, so reserving a name must be enough to take it.
    // Numbering of duplicates starts at _2.
    auto first = reserve_recording_file(dir.path(), "recording_2024-05-01T14-03-27").value();
    auto second = reserve_recording_file(dir.path(), "recording_2024-05-01T14-03-27").value();
    auto third = reserve_recording_file(dir.path(), "recording_2024-05-01T14-03-27").value();
    EXPECT_EQ(first.filename(), "recording_2024-05-01T14-03-27.wav");
    EXPECT_EQ(second.filename(), "recording_2024-05-01T14-03-27_2.wav");
    EXPECT_EQ(third.filename(), "recording_2024-05-01T14-03-27_3.wav");
    EXPECT_FALSE(reserve_recording_file(dir / "missing", "x").has_value());
}

TEST(Pcm16, ScalesClampsAndTruncates) {
    // The scale is 32767, cut toward zero: 0.5 becomes 16383.5 and then 16383. Only values beyond
    // -1.0 can reach -32768: -2.0 by clamping, and the last case because its product, about
    // -32767.9994, rounds to -32768 in single precision before the cut. NaN becomes silence.
    const std::pair<float, std::int16_t> cases[] = {
        {1.0f, 32767},   {-1.0f, -32767}, {0.5f, 16383},    {-0.5f, -16383},
        {1.5f, 32767},   {-2.0f, -32768}, {0.99999f, 32766}, {std::nanf(""), 0},
        {-1.0000305f, -32768},
    };
    for (auto [x, expected] : cases) EXPECT_EQ(to_pcm16(x), expected) << x;
}

TEST(Level, DecibelsMappedToZeroToOne) {
    auto constant = [](float value, std::size_t n = 1600) { return std::vector<float>(n, value); };
    EXPECT_EQ(audio_level({}), 0.0f);
    EXPECT_EQ(audio_level(constant(0.0f)), 0.0f);
    EXPECT_EQ(audio_level(constant(1.0f)), 1.0f);
    EXPECT_NEAR(audio_level(constant(0.001f)), 0.0f, 1e-5f);
    // The level maps -60 dB to 0 and 0 dB to 1: an RMS of 0.1 is -20 dB, so (60 - 20) / 60 = 2/3.
    // For 0.5 it is -6.02 dB, or 0.8997.
    EXPECT_NEAR(audio_level(constant(0.1f)), 2.0f / 3.0f, 1e-4f);
    EXPECT_NEAR(audio_level(constant(0.5f)), 0.8997f, 1e-4f);
    std::vector<float> square(1600);
    // The samples average to zero but their RMS is 1, so the level has to follow power, not the
    // mean.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 1.0f : -1.0f;
    EXPECT_EQ(audio_level(square), 1.0f);
    // A single NaN sample carries through to the result instead of being clamped to 0 or 1.
    EXPECT_TRUE(std::isnan(audio_level(std::vector<float>{0.5f, std::nanf("")})));

    // One silent channel of two lowers the level by 10·log10(2)/60 ≈ 0.05.
    std::vector<float> stereo;
    for (int i = 0; i < 800; ++i) stereo.insert(stereo.end(), {0.1f, 0.0f});
    EXPECT_NEAR(audio_level(constant(0.1f)) - audio_level(stereo), 0.0502f, 1e-3f);
}
