#include "audio/recorder.hpp"

#include <algorithm>
#include <atomic>
#include <format>
#include <mutex>
#include <thread>
#include <utility>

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
    // A recording that ended by itself and is not completed yet (state_mutex).
    std::optional<StopOutcome> ended;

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

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRecorderTarget = "quorvane_lib::audio::recorder";
constexpr std::string_view kLoopbackTarget = "quorvane_lib::audio::loopback";
constexpr auto kPassInterval = std::chrono::milliseconds(100);
// Until the first frames are stored the passes come quickly, so the recording
// begins as soon as the sound server delivers rather than a pass later.
constexpr auto kFirstFramesPoll = std::chrono::milliseconds(5);
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// How long a failed stream is tried again before the recording does without it.
constexpr auto kReopenLimit = std::chrono::seconds(5);
constexpr auto kReopenRetry = std::chrono::milliseconds(250);
// System audio that did not come back in time is still tried, less often, for
// as long as the recording lasts: a sound server that restarts slowly must not
// cost the rest of a meeting's other side.
constexpr auto kLateReopenRetry = std::chrono::seconds(2);
constexpr auto kFrameTime = std::chrono::nanoseconds(std::nano::den / kRecordingRate);

// A source whose stream failed: its channel is filled with silence at the
// clock's pace, so the other channel and the duration stay true to the time.
struct Outage {
    Clock::time_point since;
    Clock::time_point filled_to;
    Clock::time_point next_attempt;
    std::string last_error = "the stream failed";
    // System audio past the time limit: its channel is silent (not filled) and
    // the stream is only tried now and then.
    bool given_up = false;
};

struct WatchedSource {
    explicit WatchedSource(MixerSource s) : side(s) {}
    MixerSource side;
    StreamFailurePtr failure = std::make_shared<StreamFailure>();
    std::optional<Outage> outage;
};

// What the recorder thread owns for one recording.
struct RecordingJob {
    std::string device_id;
    AudioCapture microphone;
    std::unique_ptr<LoopbackSource> system;
    bool system_live = false;
    WatchedSource watched_microphone{MixerSource::Microphone};
    WatchedSource watched_system{MixerSource::System};
    std::filesystem::path output_path;
    std::uint64_t file_limit = kMaxWavDataBytes;
    std::shared_ptr<Recorder::Shared> shared;
};

std::unique_ptr<LoopbackSource> open_system_source(bool record_system_audio, std::uint32_t microphone_rate,
                                                   const StreamFailurePtr& failure, bool& live) {
    live = false;
    if (!record_system_audio) return std::make_unique<SilentLoopback>(microphone_rate);
    auto loopback = open_device_loopback(failure);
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

// Opens and starts a fresh stream for a failed source; its format on success.
Result<SourceFormat> reopen_source(RecordingJob& job, WatchedSource& source) {
    source.failure = std::make_shared<StreamFailure>();
    if (source.side == MixerSource::Microphone) {
        auto device = find_input_device(job.device_id);
        if (!device) return std::unexpected(device.error());
        auto capture = open_input_capture(*device, source.failure);
        if (!capture) return std::unexpected(capture.error());
        if (auto started = start_capture(*capture); !started) return std::unexpected(started.error());
        job.microphone = std::move(*capture);
        return SourceFormat{job.microphone.sample_rate, job.microphone.channels};
    }
    auto loopback = open_device_loopback(source.failure);
    if (!loopback) return std::unexpected(loopback.error());
    if (auto started = (*loopback)->start(); !started) return std::unexpected(started.error());
    job.system = std::move(*loopback);
    return SourceFormat{job.system->sample_rate(), job.system->channels()};
}

std::string_view source_name(const WatchedSource& source) {
    return source.side == MixerSource::Microphone ? "microphone" : "system audio";
}

// Notices a failed stream, keeps its channel filled with silence (while
// recording) and opens it again. The microphone not coming back in time ends
// the recording; system audio not coming back leaves its channel silent until
// a later try brings it back.
Status tend_source(RecordingJob& job, WatchedSource& source, RecordingMixer& mixer, bool recording) {
    const auto now = Clock::now();
    if (!source.outage) {
        const auto failed_at = source.failure->failed_at();
        if (!failed_at) return {};
        logging::warn(kRecorderTarget, "The {} stream failed; opening it again", source_name(source));
        source.outage = Outage{*failed_at, *failed_at, now, "the stream failed"};
    }
    auto& outage = *source.outage;
    if (recording && !outage.given_up) {
        const auto frames = static_cast<std::size_t>(std::max(now - outage.filled_to, Clock::duration::zero()) / kFrameTime);
        mixer.add_silence(source.side, frames);
        outage.filled_to += frames * kFrameTime;
    } else {
        outage.filled_to = now;
    }
    if (now < outage.next_attempt) return {};

    auto reopened = reopen_source(job, source);
    if (reopened) {
        if (auto switched = mixer.reopen(source.side, *reopened); !switched) return switched;
        if (outage.given_up) mixer.resume_system();
        logging::info(kRecorderTarget, "The {} stream is open again after {:.1f} s", source_name(source),
                      std::chrono::duration<double>(now - outage.since).count());
        source.outage.reset();
        return {};
    }
    outage.last_error = reopened.error().text();
    const bool in_time = now - outage.since < kReopenLimit;
    outage.next_attempt = now + (in_time ? kReopenRetry : kLateReopenRetry);
    if (in_time || outage.given_up) return {};
    if (source.side == MixerSource::Microphone)
        return fail(AppError::general(std::format("The microphone stream failed and could not be opened again: {}",
                                                  outage.last_error)));
    logging::warn(kLoopbackTarget, "System audio could not be opened again ({}), recording mic only",
                  outage.last_error);
    mixer.end_system();
    outage.given_up = true;
    return {};
}

Status write_frames(WavWriter& writer, const MixedFrames& mixed) {
    if (mixed.frames == 0) return {};
    auto written = writer.write_frames(mixed.interleaved);
    if (!written) return fail(AppError::general(std::format("WAV write error: {}", written.error())));
    return {};
}

double seconds_of(std::uint64_t frames) { return static_cast<double>(frames) / static_cast<double>(kRecordingRate); }

void publish_duration(RecordingJob& job, const WavWriter& writer) {
    std::lock_guard lock(job.shared->state_mutex);
    if (job.shared->state) job.shared->state->duration_seconds = seconds_of(writer.frames_written());
}

// Finishes the file with what reached it; the duration then counts exactly the
// frames its header describes, also after a write that failed part-way.
Status seal_file(RecordingJob& job, WavWriter& writer) {
    auto finalized = writer.finalize();
    publish_duration(job, writer);
    if (!finalized) return fail(AppError::general(std::format("Failed to finalize WAV: {}", finalized.error())));
    return {};
}

// Writes what the mixer still holds and finishes the file.
Status close_recording(RecordingJob& job, RecordingMixer& mixer, WavWriter& writer) {
    auto written = write_frames(writer, mixer.drain());
    auto sealed = seal_file(job, writer);
    return written ? sealed : written;
}

Status finish_recording(RecordingJob& job, RecordingMixer& mixer, WavWriter& writer) {
    // A failed stream cannot be paused; it is closed with the job.
    if (!job.watched_microphone.outage)
        if (auto stopped = stop_capture(job.microphone); !stopped) return stopped;
    if (!job.watched_system.outage)
        if (auto stopped = job.system->stop(); !stopped) return stopped;
    // What arrived since the last pass and what the converters still hold
    // belongs to the recording too, unless it arrived during a pause.
    if (!job.shared->pause_flag()) {
        mixer.add_microphone(job.microphone.buffer->take());
        mixer.add_system(job.system->take_samples());
    }
    return close_recording(job, mixer, writer);
}

Status record_loop(RecordingJob& job) {
    auto mixer = RecordingMixer::create({job.microphone.sample_rate, job.microphone.channels},
                                        {job.system->sample_rate(), job.system->channels()}, job.system_live);
    if (!mixer) return std::unexpected(mixer.error());
    auto writer = WavWriter::create(job.output_path, job.file_limit);
    if (!writer) return fail(AppError::general(std::format("Failed to create WAV file: {}", writer.error())));

    while (true) {
        if (job.shared->stop_flag()) return finish_recording(job, *mixer, *writer);
        const bool paused = job.shared->pause_flag();
        if (paused) {
            (void)job.microphone.buffer->take();
            (void)job.system->take_samples();
        } else {
            mixer->add_microphone(job.microphone.buffer->take());
            mixer->add_system(job.system->take_samples());
        }
        auto tended = tend_source(job, job.watched_microphone, *mixer, !paused);
        if (tended && job.system_live) tended = tend_source(job, job.watched_system, *mixer, !paused);
        if (!tended) {
            // Ended as a stop would: what was captured is kept in a finished file.
            if (auto closed = close_recording(job, *mixer, *writer); !closed)
                logging::error(kRecorderTarget, "Recording error: {}", closed.error().text());
            return tended;
        }
        if (!paused) {
            const MixedFrames pass = mixer->mix();
            if (auto written = write_frames(*writer, pass); !written) {
                // A full disk or the format's size limit ends the recording as
                // a stop would, keeping every whole frame that reached the file.
                if (auto sealed = seal_file(job, *writer); !sealed)
                    logging::error(kRecorderTarget, "Recording error: {}", sealed.error().text());
                return written;
            }
            std::lock_guard lock(job.shared->state_mutex);
            if (job.shared->state) {
                job.shared->state->audio_level = pass.level;
                job.shared->state->duration_seconds = seconds_of(writer->frames_written());
            }
        }
        ++job.shared->passes;
        std::this_thread::sleep_for(writer->frames_written() == 0 && !paused ? kFirstFramesPoll : kPassInterval);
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
    if (!job.shared->state) return;
    job.shared->state->status = RecorderStatus::Idle;
    // A recording that ended without a stop is left for its owner to complete.
    if (!job.shared->stop_flag())
        job.shared->ended = StopOutcome{job.shared->state->output_path, job.shared->state->session_id, true};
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

    RecordingJob job;
    job.device_id = std::string(device_id);
    auto device = find_input_device(device_id);
    if (!device) return std::unexpected(device.error());
    auto microphone = open_input_capture(*device, job.watched_microphone.failure);
    if (!microphone) return std::unexpected(microphone.error());
    job.system = open_system_source(record_system_audio, microphone->sample_rate, job.watched_system.failure,
                                    job.system_live);
    job.microphone = std::move(*microphone);
    job.output_path = output_path;
    job.file_limit = file_limit_;
    job.shared = shared_;
    // Both sources run before the caller hears that the recording has
    // started, so its time counts from there and a refusal reaches the caller.
    if (auto started = start_capture(job.microphone); !started) return started;
    if (auto started = job.system->start(); !started) return started;

    {
        std::lock_guard lock(shared_->state_mutex);
        shared_->state = RecorderState{output_path, std::chrono::system_clock::now(), 0.0, 0.0f,
                                       RecorderStatus::Recording, session_id};
        shared_->ended.reset();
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
        if (shared_->ended) return *std::exchange(shared_->ended, std::nullopt);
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

std::optional<StopOutcome> Recorder::take_ended() {
    std::lock_guard lock(shared_->state_mutex);
    return std::exchange(shared_->ended, std::nullopt);
}

bool Recorder::is_active() const { return shared_->active(); }

std::uint64_t Recorder::passes() const { return shared_->passes.load(); }

}  // namespace quorvane::audio
