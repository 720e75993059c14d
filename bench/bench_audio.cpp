// Audio figures:
// - the recorder's CPU for a minute of recording through the real capture path:
//   the private PulseAudio server of the tests (a 48 kHz 32-bit microphone and
//   the speakers' monitor, both playing tones), our recorder taking both for
//   60 s (converted, down-mixed, resampled, mixed, written to its WAV file),
//   against two `parec` processes taking the same two streams at the same
//   20 ms fragments into WAV files for the same time;
// - the streaming resampler, 10 s at 48 kHz brought to 16 kHz in 100 ms blocks,
//   against libsoxr at its high quality (SOXR_HQ) on the same input and blocks.
// QV_BENCH_RECORDING_SECONDS shortens the recording for a quick look.
#include <soxr.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/recorder.hpp"
#include "audio/stream_resampler.hpp"
#include "bench_process.hpp"
#include "bench_report.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr int kResamplerRuns = 21;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int recording_seconds() {
    const char* text = std::getenv("QV_BENCH_RECORDING_SECONDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 60;
}

// CPU seconds our recorder spends on `seconds` of recording, per minute.
double our_recording_cpu_per_minute(int seconds, const test::TempDir& folder) {
    audio::Recorder recorder;
    const double before = process_cpu_seconds();
    if (!recorder.start("default", folder / "ours.wav", true)) throw std::runtime_error("the recorder did not start");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto stopped = recorder.stop();
    if (!stopped || !stopped->finished) throw std::runtime_error("the recorder did not stop");
    return (process_cpu_seconds() - before) * 60.0 / seconds;
}

// The same two streams taken by parec for the same time.
double parec_cpu_per_minute(int seconds, const test::TempDir& folder) {
    const auto started = Clock::now();
    std::vector<pid_t> pids;
    for (const auto& [device, file] : {std::pair{"qv_mic", "mic.wav"}, std::pair{"qv_speakers.monitor", "system.wav"}})
        pids.push_back(bench::start_process({"parec", std::string("--device=") + device, "--fix-format", "--fix-rate",
                                             "--fix-channels", "--latency-msec=20", "--file-format=wav",
                                             (folder / file).string()}));
    double cpu = 0;
    for (pid_t pid : pids) cpu += bench::finish_process(pid, started, std::chrono::seconds(seconds)).cpu_s;
    return cpu * 60.0 / seconds;
}

void recording_cpu() {
    const int seconds = recording_seconds();
    test::PulseServer server;
    if (!server.ready()) throw std::runtime_error("the private PulseAudio did not start: " + server.log());
    test::TempDir folder;
    // parec first: the server has settled its sources by the time ours runs,
    // and the other way round would favour parec.
    const double theirs = parec_cpu_per_minute(seconds, folder);
    const double ours = our_recording_cpu_per_minute(seconds, folder);
    bench::report_row({"Recorder CPU per minute, microphone and system audio through PulseAudio", ours,
                       "parec x2 to WAV", theirs, "s", "<= 3.00"});
}

std::vector<float> tone(std::size_t n, double frequency) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * frequency * i / kRate));
    return out;
}

// Median milliseconds of each side, the runs taken in turns so that a change
// in the machine's load falls on both sides alike.
template <class F, class G>
std::pair<double, double> median_ms_in_turns(F ours, G theirs) {
    std::vector<double> ours_ms, theirs_ms;
    const auto time = [](auto& run, std::vector<double>& into) {
        const auto start = Clock::now();
        run();
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    for (int i = 0; i < kResamplerRuns; ++i) {
        time(ours, ours_ms);
        time(theirs, theirs_ms);
    }
    return {bench::median(ours_ms), bench::median(theirs_ms)};
}

void resampler_against_soxr() {
    const auto input = tone(kRate * 10, 440.0);
    std::vector<float> out;
    out.reserve(input.size() / 3 + 1024);
    // Both sides build their converter once per run of ten seconds, as the
    // recorder does once per recording.
    const auto run_ours = [&] {
        auto resampler = audio::StreamResampler::create(kRate, 16000).value();
        out.clear();
        for (std::size_t at = 0; at < input.size(); at += 4800) resampler.process(std::span(input).subspan(at, 4800), out);
        resampler.flush(out);
    };
    std::vector<float> soxr_out(input.size() / 3 + 1024);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_runtime_spec_t single_thread = soxr_runtime_spec(1);
    const auto run_soxr = [&] {
        soxr_error_t error = nullptr;
        soxr_t soxr = soxr_create(kRate, 16000, 1, &error, &io, &quality, &single_thread);
        if (error != nullptr) throw std::runtime_error(error);
        std::size_t written = 0;
        for (std::size_t at = 0; at < input.size(); at += 4800) {
            std::size_t used = 0, done = 0;
            soxr_process(soxr, input.data() + at, 4800, &used, soxr_out.data() + written, soxr_out.size() - written, &done);
            written += done;
        }
        std::size_t done = 0;
        soxr_process(soxr, nullptr, 0, nullptr, soxr_out.data() + written, soxr_out.size() - written, &done);
        soxr_delete(soxr);
    };
    const auto [ours, theirs] = median_ms_in_turns(run_ours, run_soxr);
    bench::report_row({"Resampler 48 to 16 kHz, 10 s in 100 ms blocks (median of 21)", ours, "libsoxr HQ", theirs,
                       "ms", "<= 1.50"});
}

}  // namespace

int main() {
    try {
        resampler_against_soxr();
        recording_cpu();
    } catch (const std::exception& e) {
        std::cerr << "bench_audio: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
