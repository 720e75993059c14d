// Transcription against Debian's whisper-cli, whole processes on both sides,
// on the generated random-weight whisper model:
// - a 60-second recording, runs alternating: the wall time of our transcription
//   routine (read, mix, recognise, store in the session's database; this
//   program started again with --routine) against whisper-cli on the same file;
// - a 60-minute recording, each side once and to its end, both at the same
//   time: peak resident memory and wall time.
// Decoding options are the same on both sides: greedy with one candidate, the
// same thread count, no GPU, no flash attention, no text context, token
// timestamps on (whisper-cli turns them on for its full JSON output, -ojf), the
// library's defaults for temperature fall-back and thresholds. What differs:
// we ask the library to print its progress (whisper-cli does not), whisper-cli
// prints its segments (to /dev/null here) and writes a JSON file, we store the
// segments in SQLite. whisper-cli's reader mixes the two channels itself.
// QV_BENCH_LONG_SECONDS shortens the long recording for a quick look.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "audio/wav/writer.hpp"
#include "bench_process.hpp"
#include "bench_report.hpp"
#include "commands/transcription.hpp"
#include "db/database.hpp"
#include "support/headless_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"
#include "transcription/engine.hpp"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

const fs::path kModel = fs::path(QV_FIXTURE_DIR) / "whisper-test-model.bin";
constexpr int kPairs = 5;

void ensure(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

void ensure_model() {
    if (fs::exists(kModel)) return;
    const std::string generator = std::string(QV_SOURCE_DIR) + "/tests/fixtures/gen-whisper-model";
    ensure(std::system(std::format("'{}' '{}'", generator, QV_FIXTURE_DIR).c_str()) == 0, "model generator failed");
}

int long_seconds() {
    const char* text = std::getenv("QV_BENCH_LONG_SECONDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 3600;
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

// A data folder as the program keeps it: the database with the model selected
// and one session whose recording lasts `seconds`, kept after transcription.
class DataFolder {
public:
    explicit DataFolder(int seconds) {
        fs::create_directories(dir_ / "recordings");
        fs::create_directories(dir_ / "models" / "whisper");
        fs::create_symlink(kModel, dir_ / "models" / "whisper" / "bench.bin");
        write_recording(recording(), seconds);
        auto db = db::Database::open(dir_.path());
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
    }

    const fs::path& path() const { return dir_.path(); }
    fs::path recording() const { return dir_ / "recordings" / "bench.wav"; }
    std::int64_t session() const { return session_; }

private:
    test::TempDir dir_;
    std::int64_t session_ = 0;
};

// The child's side: the program's transcription routine on one stored session.
int run_routine(const fs::path& data, std::int64_t session) {
    auto db = db::Database::open(data);
    if (!db) return 2;
    auto state = std::make_shared<AppState>(std::move(*db));
    auto app = std::make_shared<test::HeadlessAppHandle>(data);
    app->set_state(state);
    auto segments = commands::transcribe_session_core(app, *state, session);
    if (!segments) {
        std::cerr << segments.error() << "\n";
        return 1;
    }
    return segments->empty() ? 1 : 0;
}

std::vector<std::string> ours(const DataFolder& folder) {
    return {"/proc/self/exe", "--routine", folder.path().string(), std::to_string(folder.session())};
}

std::vector<std::string> whisper_cli(const DataFolder& folder, const fs::path& json_base) {
    const int threads = transcription::recognition_thread_count(std::thread::hardware_concurrency());
    return {"whisper-cli", "-m", kModel.string(), "-f", folder.recording().string(), "-t", std::to_string(threads),
            "-l", "auto", "-bs", "1", "-bo", "1", "-ng", "-nfa", "-oj", "-ojf", "-of", json_base.string(), "-np"};
}

void routine_against_whisper_cli() {
    DataFolder folder(60);
    const auto cli = whisper_cli(folder, folder.path() / "cli");
    std::vector<double> our_s, cli_s;
    for (int i = 0; i < kPairs; ++i) {
        // Alternate which goes first so neither always meets a warm cache.
        if (i % 2 == 0) {
            our_s.push_back(bench::run_process(ours(folder)).wall_s);
            cli_s.push_back(bench::run_process(cli).wall_s);
        } else {
            cli_s.push_back(bench::run_process(cli).wall_s);
            our_s.push_back(bench::run_process(ours(folder)).wall_s);
        }
    }
    bench::report_row({"Transcription of a 60 s recording, whole process (median of 5)", bench::median(our_s),
                       "whisper-cli", bench::median(cli_s), "s", "<= 1.05"});
}

void hour_long_recording() {
    const int seconds = long_seconds();
    DataFolder folder(seconds);
    // Each side once, so they run side by side rather than one after the other.
    const auto runs = bench::run_processes_together({ours(folder), whisper_cli(folder, folder.path() / "cli")});
    const auto& our_run = runs[0];
    const auto& cli_run = runs[1];
    const std::string length = seconds % 60 == 0 ? std::format("{}-minute", seconds / 60) : std::format("{} s", seconds);
    bench::report_row({std::format("Transcription of a {} recording, peak memory", length), our_run.peak_mib,
                       "whisper-cli", cli_run.peak_mib, "MiB", "<= 1.05"});
    bench::report_row({std::format("Transcription of a {} recording, wall time", length), our_run.wall_s,
                       "whisper-cli", cli_run.wall_s, "s", "<= 1.05"});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--routine") return run_routine(argv[2], std::atoll(argv[3]));
    try {
        ensure_model();
        routine_against_whisper_cli();
        hour_long_recording();
    } catch (const std::exception& e) {
        std::cerr << "bench_transcription: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
