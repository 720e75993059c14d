#pragma once
// The recording engine. `start` opens and starts the microphone and a
// system-audio source and starts the recorder thread, which every 100 ms moves
// both into one WAV file (microphone left, system audio right, 16 kHz, 16-bit)
// and keeps the duration and level current. A stream that fails (the sound
// server restarted) is opened again while its channel is kept silent. Stop and pause reach the thread only through two
// flags; the thread reports only to the log and the shared state.
//
// The operations are called with AppState.recorder held; the thread shares the
// state and the two flags, each behind a plain lock of its own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/wav/writer.hpp"
#include "error.hpp"

namespace quorvane::audio {

enum class RecorderStatus : std::uint8_t { Idle = 0, Recording = 1, Paused = 2 };

struct RecorderState {
    std::filesystem::path output_path;
    std::chrono::system_clock::time_point started_at;
    double duration_seconds = 0.0;  // frames written / 16000
    float audio_level = 0.0f;       // level of the last pass, 0..1
    RecorderStatus status = RecorderStatus::Idle;
    // The session row of this recording, when the caller gave one.
    std::optional<std::int64_t> session_id;

    bool active() const { return status != RecorderStatus::Idle; }
};

// What a stop found: the recording's file and session, and whether the
// recorder thread finished the file within the wait.
struct StopOutcome {
    std::filesystem::path output_path;
    std::optional<std::int64_t> session_id;
    bool finished = true;
};

class Recorder {
public:
    Recorder();
    // Raises the stop flag, so a running recording finishes its file.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Reserves the recorder for a start that is being prepared: until start()
    // or release_claim(), other claims fail with "Already recording".
    Status claim();
    void release_claim();

    Status start(std::string_view device_id, std::filesystem::path output_path, bool record_system_audio,
                 std::optional<std::int64_t> session_id = std::nullopt);
    // Raises the stop flag and waits (50 ms polls) for the thread to finish the
    // file; after the wait limit it logs a warning and returns with finished false.
    // A recording that already ended by itself is taken as take_ended() would.
    Result<StopOutcome> stop();
    Status pause();
    Status resume();

    // A recording that ended without a stop (its microphone could not be
    // reopened, its file could not be written), once: its file is finished and
    // its session waits to be completed as after a stop.
    std::optional<StopOutcome> take_ended();

    // A copy of the current or last recording's state; absent before the first start.
    std::optional<RecorderState> state() const;
    bool is_active() const;
    // Passes the recorder threads have completed since creation; lets a
    // watcher know that what it delivered has been handled.
    std::uint64_t passes() const;

    // How long stop() waits for the thread (5 s unless changed).
    void set_stop_wait(std::chrono::milliseconds wait) { stop_wait_ = wait; }
    // The sample data a recording file may hold, for recordings started after
    // the call; only ever below the format's own limit (4 GiB).
    void set_file_limit(std::uint64_t data_bytes) { file_limit_ = data_bytes; }

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    bool claimed_ = false;
    std::chrono::milliseconds stop_wait_{5000};
    std::uint64_t file_limit_ = kMaxWavDataBytes;
};

}  // namespace quorvane::audio
