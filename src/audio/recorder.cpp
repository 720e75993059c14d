#include "audio/recorder.hpp"

#include <atomic>
#include <format>
#include <mutex>
#include <thread>

#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "audio/loopback/device_loopback.hpp"
#include "audio/loopback/loopback_source.hpp"
#include "audio/recording_mixer.hpp"
#include "audio/wav/writer.hpp"
#include "logging/log.hpp"

namespace quorvane::audio {

struct Recorder::Shared {
    mutable std::mutex state_mutex;
    std::optional<RecorderState> state;
    std::mutex stop_mutex;
    bool stop_requested = false;
    std::mutex pause_mutex;
    bool paused = false;
    std::atomic<std::uint64_t> passes{0};

    bool stop_flag() {
        std::lock_guard lock(stop_mutex);
        return stop_requested;
    }
    void set_stop_flag(bool value) {
        std::lock_guard lock(stop_mutex);
        stop_requested = value;
    }
    bool pause_flag() {
        std::lock_guard lock(pause_mutex);
        return paused;
    }
    void set_pause_flag(bool value) {
        std::lock_guard lock(pause_mutex);
        paused = value;
    }
    bool active() const {
        std::lock_guard lock(state_mutex);
        return state && state->active();
    }
};

namespace {

constexpr std::string_view kRecorderTarget = "quorvane_lib::audio::recorder";
constexpr std::string_view kLoopbackTarget = "quorvane_lib::audio::loopback";
constexpr auto kPassInterval = std::chrono::milliseconds(100);
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// What the recorder thread owns for one recording.
struct RecordingJob {
    AudioCapture microphone;
    std::unique_ptr<LoopbackSource> system;
    bool system_live = false;
    std::filesystem::path output_path;
    std::shared_ptr<Recorder::Shared> shared;
};

std::unique_ptr<LoopbackSource> open_system_source(bool record_system_audio, std::uint32_t microphone_rate,
                                                   bool& live) {
    live = false;
    if (!record_system_audio) return std::make_unique<SilentLoopback>(microphone_rate);
    auto loopback = open_device_loopback();
    if (!loopback) {
        logging::warn(kLoopbackTarget,
                      "System audio loopback unavailable ({}), recording mic only. macOS requires 14.6+, Linux "
                      "requires PulseAudio/PipeWire.",
                      loopback.error().text());
        return std::make_unique<SilentLoopback>(microphone_rate);
    }
    logging::info(kLoopbackTarget, "System audio loopback initialized via PulseAudio ({}Hz, {}ch)",
                  (*loopback)->sample_rate(), (*loopback)->channels());
    live = true;
    return std::move(*loopback);
}

Status write_frames(WavWriter& writer, const MixedFrames& mixed) {
    if (mixed.frames == 0) return {};
    auto written = writer.write_frames(mixed.interleaved);
    if (!written) return fail(AppError::general(std::format("WAV write error: {}", written.error())));
    return {};
}

double seconds_of(std::uint64_t frames) { return static_cast<double>(frames) / static_cast<double>(kRecordingRate); }

Status finish_recording(RecordingJob& job, RecordingMixer& mixer, WavWriter& writer, std::uint64_t& frames) {
    if (auto stopped = stop_capture(job.microphone); !stopped) return stopped;
    if (auto stopped = job.system->stop(); !stopped) return stopped;
    // What arrived since the last pass and what the converters still hold
    // belongs to the recording too, unless it arrived during a pause.
    if (!job.shared->pause_flag()) {
        mixer.add_microphone(job.microphone.buffer->take());
        mixer.add_system(job.system->take_samples());
    }
    const MixedFrames tail = mixer.drain();
    if (auto written = write_frames(writer, tail); !written) return written;
    frames += tail.frames;
    if (auto finalized = writer.finalize(); !finalized)
        return fail(AppError::general(std::format("Failed to finalize WAV: {}", finalized.error())));
    std::lock_guard lock(job.shared->state_mutex);
    if (job.shared->state) job.shared->state->duration_seconds = seconds_of(frames);
    return {};
}

Status record_loop(RecordingJob& job) {
    if (auto started = start_capture(job.microphone); !started) return started;
    if (auto started = job.system->start(); !started) return started;

    auto mixer = RecordingMixer::create({job.microphone.sample_rate, job.microphone.channels},
                                        {job.system->sample_rate(), job.system->channels()}, job.system_live);
    if (!mixer) return std::unexpected(mixer.error());
    auto writer = WavWriter::create(job.output_path);
    if (!writer) return fail(AppError::general(std::format("Failed to create WAV file: {}", writer.error())));
    std::uint64_t frames = 0;

    while (true) {
        if (job.shared->stop_flag()) return finish_recording(job, *mixer, *writer, frames);
        if (job.shared->pause_flag()) {
            (void)job.microphone.buffer->take();
            (void)job.system->take_samples();
            ++job.shared->passes;
            std::this_thread::sleep_for(kPassInterval);
            continue;
        }
        mixer->add_microphone(job.microphone.buffer->take());
        mixer->add_system(job.system->take_samples());
        const MixedFrames pass = mixer->mix();
        if (auto written = write_frames(*writer, pass); !written) return written;
        frames += pass.frames;
        {
            std::lock_guard lock(job.shared->state_mutex);
            if (job.shared->state) {
                job.shared->state->audio_level = pass.level;
                job.shared->state->duration_seconds = seconds_of(frames);
            }
        }
        ++job.shared->passes;
        std::this_thread::sleep_for(kPassInterval);
    }
}

void recorder_thread_main(RecordingJob job) {
    Status outcome;
    try {
        outcome = record_loop(job);
    } catch (const std::exception& e) {
        outcome = fail(AppError::general(e.what()));
    }
    if (!outcome) logging::error(kRecorderTarget, "Recording error: {}", outcome.error().text());
    // The devices are let go before anyone hears that the recording ended: a
    // stop that has returned, or a new recording on the same device, never
    // meets the old streams still open.
    job.microphone.stream.reset();
    job.system.reset();
    std::lock_guard lock(job.shared->state_mutex);
    if (job.shared->state) job.shared->state->status = RecorderStatus::Idle;
}

}  // namespace

Recorder::Recorder() : shared_(std::make_shared<Shared>()) {}

Recorder::~Recorder() { shared_->set_stop_flag(true); }

Status Recorder::claim() {
    if (claimed_ || shared_->active()) return fail(AppError::general("Already recording"));
    claimed_ = true;
    return {};
}

void Recorder::release_claim() { claimed_ = false; }

Status Recorder::start(std::string_view device_id, std::filesystem::path output_path, bool record_system_audio,
                       std::optional<std::int64_t> session_id) {
    if (shared_->active()) return fail(AppError::general("Already recording"));
    claimed_ = false;

    auto device = find_input_device(device_id);
    if (!device) return std::unexpected(device.error());
    auto microphone = open_input_capture(*device);
    if (!microphone) return std::unexpected(microphone.error());

    RecordingJob job;
    job.system = open_system_source(record_system_audio, microphone->sample_rate, job.system_live);
    job.microphone = std::move(*microphone);
    job.output_path = output_path;
    job.shared = shared_;

    {
        std::lock_guard lock(shared_->state_mutex);
        shared_->state = RecorderState{output_path, std::chrono::system_clock::now(), 0.0, 0.0f,
                                       RecorderStatus::Recording, session_id};
    }
    shared_->set_stop_flag(false);
    shared_->set_pause_flag(false);

    try {
        std::thread(recorder_thread_main, std::move(job)).detach();
    } catch (const std::system_error& e) {
        std::lock_guard lock(shared_->state_mutex);
        shared_->state->status = RecorderStatus::Idle;
        return fail(AppError::general(std::format("Failed to start the recording thread: {}", e.what())));
    }
    return {};
}

Result<StopOutcome> Recorder::stop() {
    StopOutcome outcome;
    {
        std::lock_guard lock(shared_->state_mutex);
        if (!shared_->state || !shared_->state->active()) return fail(AppError::general("Not recording"));
        outcome.output_path = shared_->state->output_path;
        outcome.session_id = shared_->state->session_id;
    }
    shared_->set_stop_flag(true);

    const auto began = std::chrono::steady_clock::now();
    while (shared_->active()) {
        if (std::chrono::steady_clock::now() - began > stop_wait_) {
            logging::warn(kRecorderTarget, "Timeout waiting for recording to stop");
            outcome.finished = false;
            break;
        }
        std::this_thread::sleep_for(kStopPoll);
    }
    return outcome;
}

Status Recorder::pause() {
    std::lock_guard lock(shared_->state_mutex);
    if (!shared_->state || shared_->state->status != RecorderStatus::Recording)
        return fail(AppError::general("Not recording"));
    shared_->state->status = RecorderStatus::Paused;
    shared_->set_pause_flag(true);
    return {};
}

Status Recorder::resume() {
    std::lock_guard lock(shared_->state_mutex);
    if (!shared_->state || shared_->state->status != RecorderStatus::Paused)
        return fail(AppError::general("Not paused"));
    shared_->state->status = RecorderStatus::Recording;
    shared_->set_pause_flag(false);
    return {};
}

std::optional<RecorderState> Recorder::state() const {
    std::lock_guard lock(shared_->state_mutex);
    return shared_->state;
}

bool Recorder::is_active() const { return shared_->active(); }

std::uint64_t Recorder::passes() const { return shared_->passes.load(); }

}  // namespace quorvane::audio
