// Audio figures: the recorder's work for one minute of a 48 kHz stereo 16-bit
// microphone with a 48 kHz stereo float loopback (device blocks of 10 ms
// converted and buffered, 100 ms passes down-mixed, resampled, mixed and
// written to a WAV file), and resampler throughput in input samples per
// second, side by side with libsoxr at its high quality on the same input.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "audio/capture.hpp"
#include "audio/recording_mixer.hpp"
#include "audio/resampler.hpp"
#include "audio/stream_resampler.hpp"
#include "audio/wav/writer.hpp"

using namespace quorvane;
using namespace quorvane::audio;

namespace {

constexpr std::uint32_t kRate = 48000;

std::vector<float> tone(std::size_t n, double frequency) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * frequency * i / kRate));
    return out;
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One minute of recording, without the sleeps: 600 passes of 100 ms.
void BM_RecordingMinute(benchmark::State& state) {
    TempFolder folder;
    const auto mic_block_float = tone(480 * 2, 440.0);
    std::vector<std::int16_t> mic_block(mic_block_float.size());
    for (std::size_t i = 0; i < mic_block.size(); ++i) mic_block[i] = static_cast<std::int16_t>(mic_block_float[i] * 32767);
    const auto system_block = tone(480 * 2, 1000.0);
    const auto mic_bytes = std::as_bytes(std::span(mic_block));
    const auto system_bytes = std::as_bytes(std::span(system_block));

    double cpu = 0.0;
    for (auto _ : state) {
        const double began = cpu_seconds();
        auto mic_buffer = std::make_shared<SampleBuffer>();
        auto system_buffer = std::make_shared<SampleBuffer>();
        auto mic_callback = *sample_appender(platform::SampleFormat::I16, mic_buffer);
        auto system_callback = *sample_appender(platform::SampleFormat::F32, system_buffer);
        auto mixer = RecordingMixer::create({kRate, 2}, {kRate, 2}, true).value();
        auto writer = WavWriter::create(folder.path() / "minute.wav").value();
        for (int pass = 0; pass < 600; ++pass) {
            for (int block = 0; block < 10; ++block) {
                mic_callback(mic_bytes);
                system_callback(system_bytes);
            }
            mixer.add_microphone(mic_buffer->take());
            mixer.add_system(system_buffer->take());
            const MixedFrames frames = mixer.mix();
            if (!writer.write_frames(frames.interleaved)) state.SkipWithError("write failed");
        }
        const MixedFrames tail = mixer.drain();
        (void)writer.write_frames(tail.interleaved);
        (void)writer.finalize();
        cpu += cpu_seconds() - began;
    }
    // Share of one core that one minute of recording keeps busy.
    state.counters["core_percent"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()) / 60.0 * 100.0);
}
BENCHMARK(BM_RecordingMinute)->Unit(benchmark::kMillisecond);

const std::vector<float>& ten_seconds() {
    static const auto input = tone(kRate * 10, 440.0);
    return input;
}

void BM_StreamResampler(benchmark::State& state) {
    const auto& input = ten_seconds();
    std::vector<float> out;
    for (auto _ : state) {
        auto resampler = StreamResampler::create(kRate, 16000).value();
        out.clear();
        for (std::size_t at = 0; at < input.size(); at += 4800) resampler.process(std::span(input).subspan(at, 4800), out);
        resampler.flush(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_StreamResampler)->Unit(benchmark::kMillisecond);

void BM_OneShotResample(benchmark::State& state) {
    const auto& input = ten_seconds();
    for (auto _ : state) {
        auto out = resample(input, kRate, 16000).value();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_OneShotResample)->Unit(benchmark::kMillisecond);

// libsoxr, streamed in the same 100 ms blocks, at high quality (SOXR_HQ).
void BM_Soxr(benchmark::State& state) {
    const auto& input = ten_seconds();
    std::vector<float> out(input.size() / 3 + 1024);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_runtime_spec_t single_thread = soxr_runtime_spec(1);
    for (auto _ : state) {
        soxr_error_t error = nullptr;
        soxr_t soxr = soxr_create(kRate, 16000, 1, &error, &io, &quality, &single_thread);
        if (error != nullptr) {
            state.SkipWithError(error);
            break;
        }
        std::size_t written = 0;
        for (std::size_t at = 0; at < input.size(); at += 4800) {
            std::size_t used = 0, done = 0;
            soxr_process(soxr, input.data() + at, 4800, &used, out.data() + written, out.size() - written, &done);
            written += done;
        }
        std::size_t done = 0;
        soxr_process(soxr, nullptr, 0, nullptr, out.data() + written, out.size() - written, &done);
        soxr_delete(soxr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Soxr)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
