/*
 * Tests the transcription engine, from its helper functions up to whole runs on a test model.
 * Tables of hand-made input drive the thread count and the segment conversion; the engine cases
 * load a model, hand it samples and compare results, error texts and log lines. A LogCapture is
 * created before the load wherever the load's own messages matter. Most error texts are compared
 * whole, so rewording one in the engine means changing it here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"
#include "transcription_support.hpp"
#include "transcription/engine.hpp"
#include "transcription/whisper_library.hpp"

using namespace quorvane;
using namespace quorvane::transcription;

namespace {

constexpr std::string_view kEngine = "quorvane_lib::transcription::engine";
const std::filesystem::path& kModel = test::kWhisperTestModel;

// Three seconds of a rising tone with a little noise: something for the encoder to chew on.
std::vector<float> test_signal(std::size_t count = 48000) {
    // The fixed seed makes the noise repeat from run to run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> s(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        // The phase is 220t + 60t² turns, so the pitch rises as 220 + 120t: from 220 Hz at the
        // start to 580 Hz after three seconds.
        s[i] = 0.4f * std::sin(2.0f * 3.14159265f * (220.0f + 60.0f * t) * t) + noise(rng);
    }
    return s;
}

}  // namespace

TEST(RecognitionThreads, AtMostEightAndFourWhenUnknown) {
    // hardware_concurrency() may return 0 when it cannot tell, and that row expects 4. Otherwise
    // the count is kept up to 8: 2 stays 2, 16 becomes 8.
    const std::pair<unsigned, int> cases[] = {{16, 8}, {8, 8}, {2, 2}, {1, 1}, {0, 4}};
    for (auto [reported, expected] : cases) EXPECT_EQ(recognition_thread_count(reported), expected) << reported;
}

TEST(CollectSegments, ConvertsTimesTrimsAndSkipsBlanks) {
    // Library times are in units of 10 ms, so 123 becomes 1230. The whitespace row and the empty
    // row disappear together with their times, which makes out[1] the third raw row and out[2] the
    // fifth.
    const LibrarySegment raw[] = {
        {123, 456, " hello world "},
        {456, 500, " \t\n"},
        {500, 610, "\u00a0caf\u00e9\u3000"},  // non-breaking and ideographic spaces are white space too
        {610, 700, ""},
        {700, 800, "last"},
    };
    auto out = collect_segments(raw).value();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text, "hello world");
    EXPECT_EQ(out[0].start_ms, 1230);
    EXPECT_EQ(out[0].end_ms, 4560);
    EXPECT_EQ(out[1].text, "caf\u00e9");
    EXPECT_EQ(out[1].start_ms, 5000);
    EXPECT_EQ(out[2].text, "last");
    EXPECT_EQ(out[2].start_ms, 7000);
    EXPECT_EQ(out[2].end_ms, 8000);
}

TEST(CollectSegments, OneBadTextFailsTheWholeCall) {
    struct Case {
        const char* text;
        std::string expected;
    };
    // Index counts the valid bytes before the fault, Length the bytes of the broken sequence. In
    // "x\xe2\x82z" the sequence starts at 1 and z interrupts it after two bytes, giving 1 and 2.
    // The surrogate \xed\xa0\x80 is refused at its first byte, hence length 1. Text that ends in
    // the middle of a character has an index but no length. The "ab\xff" literal is split because
    // the hex escape would otherwise swallow the c and d.
    const Case cases[] = {
        {nullptr, "Failed to get segment text: Whisper returned a null pointer."},
        {"ab\xff" "cd", "Failed to get segment text: Invalid UTF-8 detected in a string from Whisper. Index: 2, Length: 1."},
        {"x\xe2\x82z", "Failed to get segment text: Invalid UTF-8 detected in a string from Whisper. Index: 1, Length: 2."},
        {"\xed\xa0\x80", "Failed to get segment text: Invalid UTF-8 detected in a string from Whisper. Index: 0, Length: 1."},
        {"ok \xf0\x9f\x98", "Failed to get segment text: Invalid UTF-8 detected in a string from Whisper. Index: 3."},
    };
    for (const auto& c : cases) {
        // The bad segment sits between good ones: nothing of the call survives.
        const LibrarySegment raw[] = {{0, 100, "fine"}, {100, 200, c.text}, {200, 300, "also fine"}};
        auto out = collect_segments(raw);
        ASSERT_FALSE(out.has_value()) << c.expected;
        EXPECT_EQ(out.error().text(), c.expected);
    }
}

TEST(Engine, LoadFailures) {
    test::TempDir dir;
    const auto missing = dir / "nope.bin";
    auto not_found = TranscriptionEngine::load(missing);
    ASSERT_FALSE(not_found.has_value());
    EXPECT_EQ(not_found.error().text(), "Whisper model not found: " + missing.string());

    const auto garbage = dir / "random.bin";
    {
        // Seeded, so the 4096 bytes of garbage are the same on each run.
        std::mt19937 rng(1);
        std::ofstream out(garbage, std::ios::binary);
        for (int i = 0; i < 4096; ++i) out.put(static_cast<char>(rng()));
    }
    auto bad = TranscriptionEngine::load(garbage);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "Failed to load Whisper model: Failed to create a new whisper context.");

    {
        // The library reports the bad file through our log callback; a log
        // sink that fails there must not unwind through the library.
        logging::ObserverHandle failing_sink([](logging::Level, std::string_view target, std::string_view) {
            // Lines of the library's own target make the sink throw; messages under other targets
            // pass, so the failure arises inside the library's callback. The load must then report
            // the same error as without the sink.
            if (target == "quorvane_lib::transcription::whisper") throw std::runtime_error("sink failed");
        });
        auto still_bad = TranscriptionEngine::load(garbage);
        ASSERT_FALSE(still_bad.has_value());
        EXPECT_EQ(still_bad.error().text(), "Failed to load Whisper model: Failed to create a new whisper context.");
    }

    // A lone \xe9 is not valid UTF-8 and the file does not exist, so either check could refuse
    // this path.
    auto bad_encoding = TranscriptionEngine::load(dir / "caf\xe9.bin");
    ASSERT_FALSE(bad_encoding.has_value());  // not found first: the lookup comes before the encoding check
    EXPECT_TRUE(bad_encoding.error().text().starts_with("Whisper model not found: "));
}

TEST(Engine, RefusesEmptySamples) {
    auto engine = TranscriptionEngine::load(kModel);
    ASSERT_TRUE(engine.has_value()) << engine.error().text();
    // An empty buffer is an error value, not a successful result without segments.
    auto out = engine->transcribe({}, std::nullopt);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().text(), "Whisper transcription failed: Input sample buffer was empty.");
}

// Random weights recognise nothing, but what they make of a signal differs
// from what they make of silence: that difference shows the samples reached
// the model, whatever the segments say.
TEST(Engine, SegmentsAndLanguageFollowTheSamples) {
    test::LogCapture log;
    auto engine = TranscriptionEngine::load(kModel);
    ASSERT_TRUE(engine.has_value()) << engine.error().text();
    EXPECT_TRUE(test::logged(log, kEngine, "Whisper context: use_gpu=false, flash_attn=false"));

    // Silence has the same 48000 samples as the default test signal, so a difference in length
    // cannot explain a difference in the results.
    auto silent = engine->transcribe(std::vector<float>(48000, 0.0f), std::nullopt);
    ASSERT_TRUE(silent.has_value()) << silent.error().text();
    const auto samples = test_signal();
    auto out = engine->transcribe(samples, std::nullopt);
    ASSERT_TRUE(out.has_value()) << out.error().text();
    ASSERT_FALSE(out->segments.empty());
    for (const auto& s : out->segments) {
        EXPECT_FALSE(s.text.empty());
        EXPECT_EQ(s.text.front() == ' ' || s.text.back() == ' ', false) << s.text;
        EXPECT_EQ(s.start_ms % 10, 0);  // the library's 10 ms units
        EXPECT_EQ(s.end_ms % 10, 0);
    }
    ASSERT_TRUE(out->detected_language.has_value());
    EXPECT_FALSE(out->detected_language->empty());
    // Flattens the language, times and texts into one string so that a single comparison covers
    // them. Language "en" with one segment from 0 to 1230 reading "hello" gives "en|0-1230 hello";
    // a missing language becomes "-".
    auto shape = [](const auto& result) {
        std::string text = result.detected_language.value_or("-");
        for (const auto& s : result.segments) text += std::format("|{}-{} {}", s.start_ms, s.end_ms, s.text);
        return text;
    };
    EXPECT_NE(shape(*out), shape(*silent)) << "the signal was recognised as if it were silence";

    // Computed with the engine's own rule, as the number in the log depends on the machine. The
    // 3.0s is 48000 samples at 16 kHz.
    const int threads = recognition_thread_count(std::thread::hardware_concurrency());
    EXPECT_TRUE(test::logged(log, kEngine, std::format("Running Whisper inference: 48000 samples (3.0s), {} threads", threads)));
    EXPECT_TRUE(test::logged(log, kEngine, "Whisper inference completed successfully"));
    EXPECT_TRUE(test::logged(log, kEngine, "Whisper detected language: " + *out->detected_language));
    // Taken from the end of the list: the segment count has to be logged after the inference and
    // language messages.
    EXPECT_EQ(log.messages(kEngine).back(), std::format("Extracting {} segments", out->segments.size()));
}

TEST(Engine, ImposedLanguageIsNotReported) {
    test::LogCapture log;
    auto engine = TranscriptionEngine::load(kModel);
    ASSERT_TRUE(engine.has_value()) << engine.error().text();
    auto out = engine->transcribe(test_signal(), std::string("en"));
    ASSERT_TRUE(out.has_value()) << out.error().text();
    // detected_language is reserved for what the model found; a language the caller passed in
    // leaves it empty, and the log must not claim a detection either.
    EXPECT_FALSE(out->detected_language.has_value());
    for (const auto& m : log.messages(kEngine)) EXPECT_FALSE(m.starts_with("Whisper detected language"));
}

TEST(Engine, LibraryDiagnosticsGoToOurLogNotStderr) {
    // Debug is opened for the library's target while the others stay at info, and to_stdout is
    // set, so our own log lines do not count as stderr output.
    logging::install({.filter = *logging::Filter::parse("info,quorvane_lib::transcription::whisper=debug"),
                      .colour = false, .to_stdout = true, .file = nullptr, .clock = {}});
    test::LogCapture log;
    // The capture works on the file descriptor, so it also sees what the C library writes without
    // going through C++ streams.
    testing::internal::CaptureStderr();
    {
        // The engine is destroyed at the end of this scope, while stderr is still captured, so
        // messages from its teardown count as well.
        auto engine = TranscriptionEngine::load(kModel);
        ASSERT_TRUE(engine.has_value());
        ASSERT_TRUE(engine->transcribe(test_signal(16000), std::string("en")).has_value());
    }
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    logging::reset();
    EXPECT_EQ(stderr_text, "");
    const auto library = log.messages("quorvane_lib::transcription::whisper");
    EXPECT_FALSE(library.empty());
    // Whisper ends its messages with a newline; it must be stripped before a message becomes a log
    // line.
    for (const auto& line : library) EXPECT_FALSE(line.ends_with("\n")) << line;
}
