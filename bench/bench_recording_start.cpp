// Recording start and length on a private PulseAudio whose sources deliver at
// once (pacat plays the tones at 20 ms latency, as a desktop's server serves a
// microphone): the time from the start's reply to the first stored frame, and
// the stored length against the wall time of a 60-s recording. A bare record
// stream opened the same way measures the server's own share of the start.
// QV_BENCH_RECORDING_SECONDS shortens the recording for a quick look.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <format>
#include <fstream>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>

#include "audio/recorder.hpp"
#include "bench_report.hpp"
#include "platform/audio_devices.hpp"
#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// 48 kHz mono 16-bit tone, long enough for one recording.
void write_tone(const std::filesystem::path& file, double frequency, int seconds) {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 48000 * seconds; ++i) {
        const auto v = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * frequency * i / 48000.0));
        out.write(reinterpret_cast<const char*>(&v), 2);
    }
}

template <class Done>
bool wait_for(Done done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The tests' server layout with the tones played by pacat instead of module-sine.
class PrivateServer {
public:
    explicit PrivateServer(int seconds) {
        const auto runtime = dir_ / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::create_directories(dir_ / "home");
        const auto socket = (runtime / "native").string();
        std::ofstream(dir_ / "server.pa")
            << "load-module module-native-protocol-unix socket=" << socket << " auth-anonymous=1\n"
            << "load-module module-null-sink sink_name=qv_speakers\n"
            << "load-module module-null-sink sink_name=qv_mic_feed format=s32le rate=48000\n"
            << "load-module module-remap-source source_name=qv_mic master=qv_mic_feed.monitor\n"
            << "set-default-sink qv_speakers\nset-default-source qv_mic\n";
        auto env = platform::current_environment();
        std::erase_if(env, [](const std::string& e) {
            return e.starts_with("HOME=") || e.starts_with("XDG_RUNTIME_DIR=") || e.starts_with("PULSE_");
        });
        env.push_back("HOME=" + (dir_ / "home").string());
        env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        server_ = spawn("/usr/bin/pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                                                "--use-pid-file=false", "-F", (dir_ / "server.pa").string()}, env);
        ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        if (!wait_for([] { return platform::audio_devices()->default_input_device().has_value(); },
                      std::chrono::seconds(20)))
            throw std::runtime_error("the private PulseAudio did not start");
        env.push_back("PULSE_SERVER=unix:" + socket);
        for (auto [sink, frequency] : {std::pair{"qv_mic_feed", 440.0}, std::pair{"qv_speakers", 1000.0}}) {
            const auto tone = dir_ / (std::string(sink) + ".raw");
            write_tone(tone, frequency, seconds + 10);
            players_.push_back(spawn("/usr/bin/pacat", {"--raw", "--format=s16le", "--rate=48000", "--channels=1",
                                                        "--latency-msec=20", std::string("--device=") + sink,
                                                        tone.string()}, env));
        }
        // A null sink renders two seconds ahead until a stream asks for less:
        // after that long both players have brought theirs down to 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }

private:
    static platform::ChildProcess spawn(const std::string& program, std::vector<std::string> args,
                                        const std::vector<std::string>& env) {
        auto child = platform::ChildProcess::spawn({program, std::move(args), env, platform::ChildStream::Discard,
                                                    platform::ChildStream::Discard, platform::ChildStream::Discard});
        if (!child) throw std::runtime_error(program + ": " + child.error().message());
        return std::move(*child);
    }

    test::TempDir dir_;
    std::optional<platform::ChildProcess> server_;
    std::vector<platform::ChildProcess> players_;
};

int recording_seconds() {
    const char* text = std::getenv("QV_BENCH_RECORDING_SECONDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 60;
}

// The server's share: from asking a bare record stream to play to its first block.
double server_first_block_ms() {
    auto layer = platform::audio_devices();
    auto device = layer->default_input_device().value();
    auto config = layer->default_input_config(device).value();
    std::atomic<bool> delivered{false};
    auto stream = layer->build_input_stream(device, config, [&](std::span<const std::byte>) { delivered = true; },
                                            [](const std::string&) {}).value();
    const auto asked = Clock::now();
    (void)stream->play();
    wait_for([&] { return delivered.load(); }, std::chrono::seconds(5));
    return ms_since(asked);
}

void BM_RecordingStart(benchmark::State& state) {
    const int seconds = recording_seconds();
    PrivateServer server(seconds);
    test::TempDir folder;
    for (auto _ : state) {
        const double server_ms = server_first_block_ms();
        audio::Recorder recorder;
        if (!recorder.start("default", folder / "bench.wav", true)) throw std::runtime_error("start failed");
        const auto replied = Clock::now();
        wait_for([&] { return recorder.state()->duration_seconds > 0; }, std::chrono::seconds(5));
        const double first_ms = ms_since(replied);
        std::this_thread::sleep_until(replied + std::chrono::seconds(seconds));
        const double stored = recorder.state()->duration_seconds;
        const double wall = ms_since(replied) / 1000.0;
        (void)recorder.stop();
        state.counters["server_first_block_ms"] = server_ms;
        state.counters["reply_to_first_frame_ms"] = first_ms;
        state.counters["stored_over_wall"] = stored / wall;
        state.counters["wall_s"] = wall;
        bench::report_row({"Recording start, reply to first stored frame", first_ms, "bare record stream, first block",
                           server_ms, "ms", "<= 3.00"});
        bench::report_row({std::format("Recording length, stored against wall time ({} s)", seconds), stored,
                           "wall clock", wall, "s", ">= 0.99"});
    }
}
BENCHMARK(BM_RecordingStart)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
