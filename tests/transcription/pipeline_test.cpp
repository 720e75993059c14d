/*
 * Tests the path from a WAV file to transcript rows: reading and scaling samples, mixing channels,
 * resampling to 16 kHz, then running the model, directly or as a job on a runtime. WavBuilder
 * writes the input files into a temporary folder, including headers that contradict themselves.
 * Results are checked together with the pipeline's log lines, because those reveal the order of
 * the steps. Errors are compared by their full text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/resampler.hpp"
#include "support/temp_dir.hpp"
#include "transcription_support.hpp"
#include "transcription/job.hpp"
#include "transcription/pipeline.hpp"
#include "wav_builder.hpp"

using namespace quorvane;
using namespace quorvane::transcription;
using test::WavBuilder;
using test::WavHeader;

namespace {

constexpr std::string_view kPipeline = "quorvane_lib::transcription::pipeline";
const std::filesystem::path& kModel = test::kWhisperTestModel;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(LoadRecording, ScalesEverySampleFormat) {
    struct Case {
        const char* name;
        WavBuilder wav;
        std::vector<float> expected;
    };
    // Integers are divided by half their range, so the lowest value gives -1 and the highest stays
    // just below 1: in 16 bits, 16384 / 32768 is 0.5. Eight-bit samples are unsigned and centred
    // on 128, so 255 gives 127/128 and 0 gives -1. The first stereo frame (16384, 0) has the mean
    // 8192, hence 0.25. The LIST body is three bytes long, an odd size that RIFF pads to an even
    // one.
    const Case cases[] = {
        {"8-bit unsigned", WavBuilder({.bits = 8}).int_samples({255, 128, 0}), {127.0f / 128, 0.0f, -1.0f}},
        {"16-bit", WavBuilder({.bits = 16}).int_samples({16384, -32768, 32767}), {0.5f, -1.0f, 32767.0f / 32768}},
        {"24-bit", WavBuilder({.bits = 24}).int_samples({-8388608, 4194304}), {-1.0f, 0.5f}},
        {"32-bit int", WavBuilder({.bits = 32}).int_samples({-2147483647 - 1, 1073741824}), {-1.0f, 0.5f}},
        {"32-bit float", WavBuilder({.format_tag = 3, .bits = 32}).float_samples({0.25f, -0.75f}), {0.25f, -0.75f}},
        // The program's own recordings: two 16-bit channels, mixed by their mean.
        {"stereo 16-bit", WavBuilder({.channels = 2}).int_samples({16384, 0, -32768, 32767}),
         {0.25f, (-1.0f + 32767.0f / 32768) / 2}},
        // Three channels, ten samples: three whole frames, the tenth sample is dropped.
        {"three channels", WavBuilder({.channels = 3}).int_samples({3, 6, 9, 0, 0, 0, -3, -3, -3, 32767}),
         {6.0f / 32768, 0.0f, -3.0f / 32768}},
        {"unknown chunk skipped",
         WavBuilder({.bits = 16}).extra_chunk("LIST", "odd").int_samples({8192}), {0.25f}},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir / "case.wav";
        c.wav.write(path);
        auto samples = load_recording(path);
        ASSERT_TRUE(samples.has_value()) << c.name << ": " << samples.error().text();
        // This has to stop the test on a mismatch, since the loop below indexes samples by the
        // expected size.
        ASSERT_EQ(samples->size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ((*samples)[i], c.expected[i]) << c.name;
    }
}

TEST(LoadRecording, ReplacesNonFiniteSamplesAndClamps) {
    test::TempDir dir;
    // NaN and infinity both become 0, so infinity must be caught before the clamp, which would
    // turn it into 1. The finite values 1.5 and -2 are clamped and are not part of the logged
    // count of 2.
    WavBuilder({.format_tag = 3, .bits = 32}).float_samples({1.5f, -2.0f, kNaN, kInf, 0.5f}).write(dir / "f.wav");
    test::LogCapture log;
    auto samples = load_recording(dir / "f.wav").value();
    EXPECT_EQ(samples, (std::vector<float>{1.0f, -1.0f, 0.0f, 0.0f, 0.5f}));
    EXPECT_TRUE(test::logged(log, kPipeline, "2 invalid (NaN/Inf) samples found, replacing with 0.0"));
}

TEST(LoadRecording, ResamplesOtherRatesBeforeReportingTheCount) {
    test::TempDir dir;
    // 4800 samples at 48 kHz last a tenth of a second.
    std::vector<std::int32_t> values(4800);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(8000 * std::sin(i * 0.05));
    WavBuilder({.sample_rate = 48000}).int_samples(values).write(dir / "48k.wav");
    test::LogCapture log;
    auto samples = load_recording(dir / "48k.wav").value();

    // Repeats the loader's scaling by hand and resamples directly. The comparison is exact, so the
    // loader has to convert to float first and hand the resampler these very values.
    std::vector<float> direct(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) direct[i] = static_cast<float>(values[i]) / 32768.0f;
    EXPECT_EQ(samples, audio::resample(direct, 48000, 16000).value());
    // A third of 4800 would be 1600, but the resampler returns 1556 here. The log has to show that
    // number, so it is written after resampling; 1556 / 16000 rounds to 0.1s.
    EXPECT_EQ(samples.size(), 1556u);
    EXPECT_TRUE(test::logged(log, kPipeline, "Loaded 1556 samples (0.1s at 16kHz)"));
}

TEST(LoadRecording, HeaderOnlyFileHasNoSamples) {
    test::TempDir dir;
    // A valid header with no frames opens without trouble; the refusal comes later, after the
    // count of 0 has been logged, and so lacks the "Failed to open WAV file" prefix.
    WavBuilder({.channels = 2}).write(dir / "empty.wav");
    test::LogCapture log;
    auto samples = load_recording(dir / "empty.wav");
    ASSERT_FALSE(samples.has_value());
    EXPECT_EQ(samples.error().text(), "WAV file contains no audio samples");
    EXPECT_TRUE(test::logged(log, kPipeline, "Loaded 0 samples (0.0s at 16kHz)"));
}

TEST(LoadRecording, RefusesBrokenOrUnsupportedHeaders) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;  // after "Failed to open WAV file: "
    };
    // Four 16-bit samples make a data chunk of 8 bytes behind a 44-byte header. The cut and
    // patched rows below start from these bytes.
    const std::string good = WavBuilder({}).int_samples({1, 2, 3, 4}).bytes();
    const std::string ill = "Ill-formed WAVE file: ";
    // Cuts follow the layout of the good file: the fmt body covers bytes 20 to 35, so 30 bytes end
    // inside it and 36 end just before the data chunk. Dropping 3 bytes leaves 5 of the 8 that the
    // data chunk declares. Two channels of 16 bits need a block align of 4, so 3 is refused. Bit
    // depths fail in two ways: 0 and 64 make the header ill-formed, while 12-bit integers and
    // 16-bit floats are reported as unsupported.
    const Case cases[] = {
        {"zero channels", WavBuilder({.channels = 0, .block_align = 2}).int_samples({1}).bytes(),
         ill + "the header declares zero channels"},
        {"zero bits", WavBuilder({.bits = 0, .block_align = 2}).int_samples({}).bytes(),
         ill + "0 bits per sample is out of range"},
        {"64-bit floats", WavBuilder({.format_tag = 3, .bits = 64}).bytes(), ill + "64 bits per sample is out of range"},
        {"zero rate", WavBuilder({.sample_rate = 0}).int_samples({1}).bytes(),
         ill + "the header declares a sample rate of zero"},
        {"lying block align", WavBuilder({.channels = 2, .block_align = 3}).int_samples({1, 2}).bytes(),
         ill + "block align 3 does not fit 2 channels of 16 bits"},
        {"data past the end", WavBuilder({}).int_samples({1, 2}).declared_data_size(1'000'000).bytes(),
         ill + "chunk 'data' of 1000000 bytes runs past the end of the file"},
        {"truncated file", good.substr(0, good.size() - 3),
         ill + "chunk 'data' of 8 bytes runs past the end of the file"},
        {"cut inside the fmt chunk", good.substr(0, 30), ill + "chunk 'fmt ' of 16 bytes runs past the end of the file"},
        {"no data chunk", good.substr(0, 36), ill + "no data chunk found"},
        {"not RIFF", "RIFX" + good.substr(4), ill + "no RIFF tag found"},
        {"six bytes", "RIFF\x10\x00", ill + "no RIFF tag found"},
        {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12), ill + "no WAVE tag found"},
        {"ADPCM", WavBuilder({.format_tag = 2, .bits = 4, .block_align = 1}).bytes(),
         "The wave format of the file is not supported."},
        {"12-bit integers", WavBuilder({.bits = 12, .block_align = 2}).bytes(),
         "The wave format of the file is not supported."},
        {"16-bit floats", WavBuilder({.format_tag = 3, .bits = 16}).bytes(),
         "The wave format of the file is not supported."},
        // Resampled to 16 kHz this would be 64000 samples for every one in the file.
        {"4 Hz", WavBuilder({.sample_rate = 4}).int_samples({1, 2, 3, 4}).bytes(),
         "The wave format of the file is not supported."},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir / "bad.wav";
        WavBuilder::write_bytes(path, c.bytes);
        auto samples = load_recording(path);
        ASSERT_FALSE(samples.has_value()) << c.name;
        EXPECT_EQ(samples.error().text(), "Failed to open WAV file: " + c.expected) << c.name;
    }
}

TEST(TranscribeFile, MissingWavFailsBeforeTheModelLoads) {
    test::TempDir dir;
    test::LogCapture log;
    auto out = transcribe_file(kModel, dir / "missing.wav", std::nullopt);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text(), "Failed to open WAV file: No such file or directory");
    // The error would read the same if the model had been loaded first; the absence of this line
    // is what proves that the WAV is read before it.
    for (const auto& m : log.messages(kPipeline)) EXPECT_FALSE(m.starts_with("Loading Whisper model")) << m;
}

TEST(TranscribeFile, EngineFailuresPassThroughUnchanged) {
    test::TempDir dir;
    // The recording must be valid, because it is read before the model and its own error would
    // hide the one tested here.
    WavBuilder({}).int_samples(std::vector<std::int32_t>(1600, 100)).write(dir / "a.wav");
    auto out = transcribe_file(dir / "no-model.bin", dir / "a.wav", std::nullopt);
    ASSERT_FALSE(out.has_value());
    // The same text the engine gives when called directly: the pipeline adds no prefix of its own.
    EXPECT_EQ(out.error().text(), "Whisper model not found: " + (dir / "no-model.bin").string());
}

// Random weights recognise nothing: the run shows the file's samples reach the
// model (a tone comes out unlike silence of the same length), the rows and the
// log, not words.
TEST(TranscribeFile, ARecordingGoesThroughToSegments) {
    test::TempDir dir;
    // Two seconds of a stereo recording at 44.1 kHz: mixed, resampled and transcribed.
    std::vector<std::int32_t> frames;
    // 88200 frames at 44100 Hz are two seconds. Each pass pushes one interleaved frame, with a
    // tone of about 218 Hz in the first channel and about 119 Hz in the second.
    for (int i = 0; i < 88200; ++i) {
        frames.push_back(static_cast<std::int32_t>(9000 * std::sin(i * 0.031)));
        frames.push_back(static_cast<std::int32_t>(5000 * std::sin(i * 0.017)));
    }
    WavBuilder({.channels = 2, .sample_rate = 44100}).int_samples(frames).write(dir / "rec.wav");
    // frames.size() counts the samples of both channels, so the silent file is exactly as long as
    // the recording.
    WavBuilder({.channels = 2, .sample_rate = 44100})
        .int_samples(std::vector<std::int32_t>(frames.size(), 0))
        .write(dir / "silence.wav");
    auto silence = transcribe_file(kModel, dir / "silence.wav", std::nullopt);
    ASSERT_TRUE(silence.has_value()) << silence.error().text();

    // Created after the silent run, so that the exact list of lines below belongs to one
    // transcription.
    test::LogCapture log;
    auto detected = transcribe_file(kModel, dir / "rec.wav", std::nullopt);
    ASSERT_TRUE(detected.has_value()) << detected.error().text();
    EXPECT_FALSE(detected->segments.empty());
    // The rows a session stores of them (its id, no speaker, no confidence) are checked with the routine.
    for (const auto& segment : detected->segments) {
        EXPECT_FALSE(segment.text.empty());
        EXPECT_LE(segment.start_ms, segment.end_ms);
    }
    EXPECT_TRUE(detected->language.has_value());
    // Joins language, times and texts into one string, with "-" for a missing language, so any
    // difference between the two runs shows.
    auto shape = [](const auto& result) {
        std::string text = result.language.value_or("-");
        for (const auto& row : result.segments)
            text += std::format("|{}-{} {}", row.start_ms, row.end_ms, row.text);
        return text;
    };
    EXPECT_NE(shape(*detected), shape(*silence)) << "the recording was transcribed as if it were silence";

    // The whole list is compared, so an additional, missing or reordered pipeline message fails
    // the test. at() throws if there are too few lines, where plain indexing would read past the
    // end.
    const auto lines = log.messages(kPipeline);
    const std::vector<std::string> expected{
        std::format("Starting transcription: model={}, wav={}", kModel.string(), (dir / "rec.wav").string()),
        lines.at(1),  // the "Loaded" line, checked below
        "Loading Whisper model from: " + kModel.string(),
        "Whisper model loaded successfully",
        "Starting Whisper inference...",
        std::format("Transcription complete: {} segments", detected->segments.size()),
    };
    EXPECT_EQ(lines, expected);
    // Two seconds would be 32000 samples at 16 kHz, but the resampler returns somewhat fewer, so
    // the count starts with 31. To still print as 2.0s it has to be about 31200 or more.
    EXPECT_TRUE(lines.at(1).starts_with("Loaded 31") && lines.at(1).ends_with(" samples (2.0s at 16kHz)")) << lines.at(1);

    // With the language given by the caller, the result reports none, just as the engine does.
    auto imposed = transcribe_file(kModel, dir / "rec.wav", std::string("en"));
    ASSERT_TRUE(imposed.has_value()) << imposed.error().text();
    EXPECT_FALSE(imposed->language.has_value());
}

TEST(TranscriptionJob, HandsThePipelinesResultBackUnchanged) {
    test::TempDir dir;
    core::Runtime runtime(core::Runtime::Options{.workers = 1, .max_workers = 1, .blocking_threads = 1});
    // The result has two layers: the outer one says whether the job ran to its end, the inner one
    // is what the pipeline returned. A missing file is a failure of the inner layer alone. get()
    // blocks until the job is done, so the runtime and the folder outlive it.
    auto joined = start_transcription_job(runtime, {kModel, dir / "missing.wav", std::nullopt}).get();
    ASSERT_TRUE(joined.has_value());  // the job itself completed
    ASSERT_FALSE(joined->has_value());
    EXPECT_EQ(joined->error().text(), "Failed to open WAV file: No such file or directory");
}
