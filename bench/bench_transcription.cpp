// Transcription figures on the generated random-weight whisper model:
// - our routine (read, mix, recognise, store) against Debian's whisper-cli on
//   the same 60-second recording, same model and thread count, runs alternating;
//   target: ratio of wall times at most 1.05;
// - the peak memory of a 60-minute recording: reading it into 16 kHz mono, and
//   the whole pipeline (whisper.cpp takes its spectrogram of the whole recording
//   at the start, so the peak is reached within seconds), against whisper-cli;
//   each in a child process, the long ones measured after a settling time and stopped.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "audio/wav/writer.hpp"
#include "commands/transcription.hpp"
#include "db/database.hpp"
#include "support/headless_app_handle.hpp"
#include "support/test_paths.hpp"
#include "transcription/engine.hpp"
#include "transcription/pipeline.hpp"

extern char** environ;

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

const fs::path kModel = fs::path(QV_FIXTURE_DIR) / "whisper-test-model.bin";

void ensure(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "quorvane-bench.XXXXXX").string();
    ensure(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
    return pattern;
}

void ensure_model() {
    if (fs::exists(kModel)) return;
    const std::string generator = std::string(QV_SOURCE_DIR) + "/tests/fixtures/gen-whisper-model";
    ensure(std::system(std::format("'{}' '{}'", generator, QV_FIXTURE_DIR).c_str()) == 0, "model generator failed");
}

// A recording like the program's own: 16 kHz, microphone left, system audio
// right, with a wandering tone and noise so the encoder has something to see.
void write_recording(const fs::path& path, int seconds) {
    auto writer = audio::WavWriter::create(path);
    ensure(writer.has_value(), "cannot create the recording");
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 600.0f);
    std::vector<std::int16_t> block;
    for (int s = 0; s < seconds; ++s) {
        block.clear();
        for (int i = 0; i < 16000; ++i) {
            const double t = s + i / 16000.0;
            const double tone = 6000.0 * std::sin(2 * M_PI * (180.0 + 40.0 * std::sin(t)) * t);
            block.push_back(static_cast<std::int16_t>(tone + noise(rng)));
            block.push_back(static_cast<std::int16_t>(0.5 * tone + noise(rng)));
        }
        ensure(writer->write_frames(block).has_value(), "cannot write the recording");
    }
    ensure(writer->finalize().has_value(), "cannot finish the recording");
}

struct ChildRun {
    double seconds = 0;
    long peak_kib = 0;
};

long peak_from_proc(pid_t pid) {
    std::ifstream status(std::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}

// Waits for a child: its wall time and peak resident memory. With `stop_after`,
// a child still running then has its peak so far read and is killed.
ChildRun finish_child(pid_t pid, std::chrono::steady_clock::time_point start,
                      std::optional<std::chrono::seconds> stop_after = std::nullopt) {
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(pid, &status, stop_after ? WNOHANG : 0, &usage);
        ensure(done >= 0, "wait4 failed");
        if (done == pid) break;
        if (std::chrono::steady_clock::now() - start >= *stop_after) {
            const long peak = peak_from_proc(pid);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), peak};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ensure(WIFEXITED(status) && WEXITSTATUS(status) == 0, "child run failed");
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss};
}

// Runs a program with its output discarded.
ChildRun run_program(const std::vector<std::string>& args,
                     std::optional<std::chrono::seconds> stop_after = std::nullopt) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ensure(rc == 0, std::format("cannot start {}", args[0]));
    return finish_child(pid, start, stop_after);
}

// Runs `body` in a forked child.
template <class F>
ChildRun run_in_child(F body, std::optional<std::chrono::seconds> stop_after = std::nullopt) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    ensure(pid >= 0, "fork failed");
    if (pid == 0) ::_exit(body() ? 0 : 1);
    return finish_child(pid, start, stop_after);
}

// A data folder with a database, the model selected and one session whose
// recording lasts `seconds`.
class RoutineSetup {
public:
    explicit RoutineSetup(int seconds) : data_(make_temp_dir()) {
        ensure_model();
        fs::create_directories(data_ / "recordings");
        fs::create_directories(data_ / "models" / "whisper");
        fs::create_symlink(kModel, data_ / "models" / "whisper" / "bench.bin");
        write_recording(recording(), seconds);

        auto db = db::Database::open(data_);
        ensure(db.has_value(), "cannot open the database");
        ensure(db::run_migrations(*db).has_value(), "migrations failed");
        ensure(db->execute("INSERT INTO models (id, model_type, display_name, file_path, download_url, status, "
                           "is_selected) VALUES ('bench', 'transcription', 'Bench', 'whisper/bench.bin', '', 'ready', 1)")
                   .has_value(),
               "model row");
        ensure(db->execute("INSERT INTO settings (key, value) VALUES ('keep_audio_files', 'true')").has_value(), "setting");
        ensure(db->execute("INSERT INTO sessions (title, status, duration_seconds, audio_file_path) "
                           "VALUES ('Bench', 'completed', ?1, 'bench.wav')",
                           static_cast<double>(seconds))
                   .has_value(),
               "session row");
        session_ = db->last_insert_rowid();
        state_ = std::make_shared<AppState>(std::move(*db));
        app_ = std::make_shared<test::HeadlessAppHandle>(data_);
        app_->set_state(state_);
    }
    ~RoutineSetup() {
        state_.reset();
        std::error_code ec;
        fs::remove_all(data_, ec);
    }

    fs::path recording() const { return data_ / "recordings" / "bench.wav"; }

    void transcribe() {
        auto segments = commands::transcribe_session_core(app_, *state_, session_);
        ensure(segments.has_value(), segments ? "" : segments.error());
    }

private:
    fs::path data_;
    std::int64_t session_ = 0;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<test::HeadlessAppHandle> app_;
};

// First, while the process has no other threads: the children are forked.
void BM_PeakMemoryOfAnHourLongRecording(benchmark::State& state) {
    const fs::path dir = make_temp_dir();
    const fs::path wav = dir / "hour.wav";
    ensure_model();
    write_recording(wav, 3600);
    const std::chrono::seconds settle(45);
    const std::string threads =
        std::to_string(transcription::recognition_thread_count(std::thread::hardware_concurrency()));
    for (auto _ : state) {
        const auto reading = run_in_child([&] { return transcription::load_recording(wav).has_value(); });
        const auto whole = run_in_child(
            [&] { return transcription::transcribe_file(kModel, wav, std::string("en")).has_value(); }, settle);
        const auto cli = run_program({"whisper-cli", "-m", kModel.string(), "-f", wav.string(), "-t", threads, "-l",
                                      "en", "-bs", "1", "-bo", "1", "-ng", "-nfa", "-np"},
                                     settle);
        state.counters["read_mix_peak_MiB"] = reading.peak_kib / 1024.0;
        state.counters["read_mix_s"] = reading.seconds;
        state.counters["pipeline_peak_MiB"] = whole.peak_kib / 1024.0;
        state.counters["whisper_cli_peak_MiB"] = cli.peak_kib / 1024.0;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_PeakMemoryOfAnHourLongRecording)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_RoutineAgainstWhisperCli(benchmark::State& state) {
    RoutineSetup setup(60);
    const int threads = transcription::recognition_thread_count(std::thread::hardware_concurrency());
    const std::vector<std::string> cli{"whisper-cli", "-m", kModel.string(), "-f", setup.recording().string(),
                                       "-t", std::to_string(threads), "-l", "auto", "-bs", "1", "-bo", "1",
                                       "-ng", "-nfa", "-np"};
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        auto run_ours = [&] {
            const auto start = std::chrono::steady_clock::now();
            setup.transcribe();
            ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        };
        // Alternate which goes first so neither always meets a warm cache.
        if (ours.size() % 2 == 0) {
            run_ours();
            theirs.push_back(run_program(cli).seconds);
        } else {
            theirs.push_back(run_program(cli).seconds);
            run_ours();
        }
    }
    // Medians: on a shared machine single runs of ggml's spinning workers vary a lot.
    auto median = [](std::vector<double> v) {
        std::ranges::sort(v);
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    state.counters["routine_median_s"] = median(ours);
    state.counters["whisper_cli_median_s"] = median(theirs);
    state.counters["ratio_of_medians"] = median(ours) / median(theirs);
    state.counters["threads"] = threads;
}
BENCHMARK(BM_RoutineAgainstWhisperCli)->Iterations(10)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
