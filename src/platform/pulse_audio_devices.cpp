/*
 * Answers device queries and records audio by turning PulseAudio's asynchronous client library
 * into blocking calls. A query opens a PulseSession, takes its lock, starts an operation and
 * sleeps in finish() until a callback on the loop thread has filled a record on the caller's stack
 * and signalled. A recording stream keeps a session of its own: open() leaves it paused, play()
 * lets data flow, and the loop thread then hands the blocks to the data handler. The loop thread
 * holds the same lock while it runs callbacks, so caller and callback take turns on what they
 * share.
 */
#include "platform/pulse_audio_devices.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <format>

namespace quorvane::platform {
namespace {

// Limits a single wait, not a whole call: default_input_device() connects, asks for the defaults
// and looks up the source, so it can take about three times this, 15 seconds.
constexpr auto kServerTimeout = std::chrono::seconds(5);
// Blocks of about 20 ms keep a 100 ms consumer supplied evenly.
constexpr pa_usec_t kFragmentUsec = 20'000;
constexpr const char* kClientName = "Quorvane";

std::unexpected<std::string> layer_error(std::string text) { return std::unexpected(std::move(text)); }

// A threaded main loop (one thread) with a connected context. Every wait on the
// server is bounded, so a stalled server gives an error instead of a hang.
class PulseSession {
public:
    // Holds the loop's lock for a scope. It must not be taken on the loop thread, that is, from
    // inside a callback, which already runs with the lock held.
    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // Builds a connected session step by step. When a step fails, the unique_ptr runs the
    // destructor, which releases what exists by then.
    static TextResult<std::unique_ptr<PulseSession>> connect() {
        std::unique_ptr<PulseSession> session(new PulseSession);
        session->loop_ = pa_threaded_mainloop_new();
        if (session->loop_ == nullptr) return layer_error("cannot create the PulseAudio main loop");
        session->context_ = pa_context_new(pa_threaded_mainloop_get_api(session->loop_), kClientName);
        if (session->context_ == nullptr) return layer_error("cannot create a PulseAudio context");
        // Set before connecting so that no state change is missed. It stays in place afterwards
        // and also wakes a waiter when the connection is lost in the middle of an operation.
        pa_context_set_state_callback(session->context_, &PulseSession::signal_context, session->loop_);
        // With PA_CONTEXT_NOAUTOSPAWN a missing server is an error and none is started. No lock is
        // needed yet, because the loop thread starts only below.
        if (pa_context_connect(session->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return layer_error(session->last_error());
        if (pa_threaded_mainloop_start(session->loop_) < 0) return layer_error("cannot start the PulseAudio main loop");
        session->started_ = true;

        // Declared after session, so an early return unlocks first and the session's destructor
        // can then take the lock itself.
        Lock lock(session->loop_);
        // Ends on failure as well as on success: a context that is no longer good never becomes
        // ready, and waiting on would only use up the timeout.
        const bool settled = session->wait([&] {
            auto state = pa_context_get_state(session->context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled) return layer_error("timed out connecting to the sound server");
        if (pa_context_get_state(session->context_) != PA_CONTEXT_READY) return layer_error(session->last_error());
        return session;
    }

    // The order matters. The callback is removed and the context disconnected under the lock; the
    // lock is then released, because stopping waits for the loop thread, which needs it; the
    // context and the loop are freed last. For a session that connect() left half built, the steps
    // without a context or a running thread are passed over.
    ~PulseSession() {
        if (loop_ == nullptr) return;
        if (context_ != nullptr) {
            if (started_) {
                Lock lock(loop_);
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
            } else {
                pa_context_disconnect(context_);
            }
        }
        if (started_) pa_threaded_mainloop_stop(loop_);
        if (context_ != nullptr) pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
    }

    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

    // With the loop locked: sleeps until done() holds or the deadline passes.
    template <class Done>
    bool wait(Done done, std::chrono::microseconds timeout = kServerTimeout) {
        // Tested before any sleep: the state may already be reached, and then no further signal
        // need come.
        if (done()) return true;
        // pa_threaded_mainloop_wait gives up the lock while it sleeps, which lets the callbacks
        // run, and holds it again on return. A signal may announce some other change, so the
        // condition is tested anew after each one.
        Deadline deadline{loop_};
        // The deadline is an event on the loop itself: 5 seconds become 5,000,000 microseconds
        // added to the library's clock. expire() sets the flag and signals, which ends the sleep
        // even when the server stays silent.
        pa_time_event* timer = pa_context_rttime_new(
            context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()), &PulseSession::expire, &deadline);
        while (!done() && !deadline.expired) pa_threaded_mainloop_wait(loop_);
        // The event holds a pointer to deadline on this stack frame, so it has to go before the
        // function returns.
        if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        // Asks the condition again instead of the flag, so an answer that arrives together with
        // the deadline still counts.
        return done();
    }

    // With the loop locked: waits for an operation whose callbacks set `done`.
    TextResult<void> finish(pa_operation* op, const bool& done) {
        // A null operation means that the request could not be started; the context holds the
        // reason.
        if (op == nullptr) return layer_error(last_error());
        // The second test ends the wait when an operation stops without setting done, for example
        // because the connection broke.
        const bool finished = wait([&] { return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        // Once cancelled, the operation no longer calls back. The callback's userdata is on the
        // caller's stack and is gone soon after this returns.
        if (!finished) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!finished) return layer_error("timed out waiting for the sound server");
        if (!done) return layer_error(last_error());
        return {};
    }

private:
    struct Deadline {
        pa_threaded_mainloop* loop;
        bool expired = false;
    };

    PulseSession() = default;

    static void signal_context(pa_context*, void* loop) {
        // The 0 lets the loop thread go on at once instead of waiting until the woken thread has
        // accepted the signal.
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void expire(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* deadline = static_cast<Deadline*>(userdata);
        deadline->expired = true;
        pa_threaded_mainloop_signal(deadline->loop, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
};

// The sound server converts whatever a source delivers into the format a
// record stream asks for, so a source's own format only picks the nearest one
// we take: 8- and 16-bit audio (and companded audio, which the server decodes)
// as 16-bit samples, everything wider as 32-bit float, which holds 24-bit
// samples exactly. Refusing 24- and 32-bit sources would leave many sound cards
// unable to record at all.
std::optional<SampleFormat> from_pulse(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8:
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return SampleFormat::I16;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return SampleFormat::F32;
        default: return std::nullopt;
    }
}

// Picks the formats in the machine's own byte order, so samples need no swapping here. The 24-bit
// format is the one that keeps each sample in a 32-bit word.
std::optional<pa_sample_format_t> to_pulse(SampleFormat format) {
    switch (format) {
        case SampleFormat::U8: return PA_SAMPLE_U8;
        case SampleFormat::I16: return PA_SAMPLE_S16NE;
        case SampleFormat::I24: return PA_SAMPLE_S24_32NE;
        case SampleFormat::I32: return PA_SAMPLE_S32NE;
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
        default: return std::nullopt;
    }
}

// Rate and channel count pass through unchanged; only the format is mapped. A 48000 Hz stereo
// source in PA_SAMPLE_S24LE gives {48000, 2, F32}.
TextResult<StreamConfig> config_of(const pa_sample_spec& spec) {
    auto format = from_pulse(spec.format);
    if (!format) return layer_error(std::format("sample format {} has no equivalent", pa_sample_format_to_string(spec.format)));
    return StreamConfig{spec.rate, spec.channels, *format};
}

// Keeps a missing text apart from an empty one. Building a std::string from null would be
// undefined behaviour.
std::optional<std::string> text_or_none(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

struct SourceRecord {
    std::string name;
    std::optional<std::string> description;
    bool is_monitor = false;
    pa_sample_spec spec{};
};

struct SinkRecord {
    std::string name;
    std::optional<std::string> description;
    // Empty when the server names none; build_input_stream() then refuses to record the sink.
    std::string monitor_source;
    pa_sample_spec spec{};
};

// Lives on the stack of the querying function while the library holds a pointer to it as userdata.
// The collect callbacks append to records and set done, which finish() watches by reference, so
// the query must outlive that call.
template <class Record>
struct InfoQuery {
    pa_threaded_mainloop* loop;
    std::vector<Record> records;
    bool done = false;
};

// Copies the texts out, because the info block and its strings belong to the library and last only
// for the callback.
SourceRecord source_record(const pa_source_info& info) {
    return {info.name ? info.name : "", text_or_none(info.description), info.monitor_of_sink != PA_INVALID_INDEX,
            info.sample_spec};
}

SinkRecord sink_record(const pa_sink_info& info) {
    return {info.name ? info.name : "", text_or_none(info.description),
            info.monitor_source_name ? info.monitor_source_name : "", info.sample_spec};
}

// Called with eol 0 for each entry and then once more to close the list, with a positive eol at
// the end or a negative one on an error. Two sources thus make three calls. On an error done stays
// false, but the signal still wakes finish(), which returns the context's error.
void collect_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<InfoQuery<SourceRecord>*>(userdata);
    if (eol == 0 && info != nullptr) {
        query->records.push_back(source_record(*info));
        return;
    }
    query->done = eol > 0;
    pa_threaded_mainloop_signal(query->loop, 0);
}

// Follows the same protocol as collect_source(), for sinks.
void collect_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* query = static_cast<InfoQuery<SinkRecord>*>(userdata);
    if (eol == 0 && info != nullptr) {
        query->records.push_back(sink_record(*info));
        return;
    }
    query->done = eol > 0;
    pa_threaded_mainloop_signal(query->loop, 0);
}

TextResult<std::vector<SourceRecord>> list_sources(PulseSession& session) {
    PulseSession::Lock lock(session.loop());
    InfoQuery<SourceRecord> query{.loop = session.loop(), .records = {}};
    auto finished = session.finish(pa_context_get_source_info_list(session.context(), &collect_source, &query), query.done);
    if (!finished) return std::unexpected(finished.error());
    return std::move(query.records);
}

// Shares the list callback: a match gives one record followed by the closing call, so the front
// record is the answer.
TextResult<SourceRecord> source_by_name(PulseSession& session, const std::string& name) {
    PulseSession::Lock lock(session.loop());
    InfoQuery<SourceRecord> query{.loop = session.loop(), .records = {}};
    auto finished = session.finish(
        pa_context_get_source_info_by_name(session.context(), name.c_str(), &collect_source, &query), query.done);
    if (!finished) return std::unexpected(finished.error());
    if (query.records.empty()) return layer_error(std::format("no source named {}", name));
    return std::move(query.records.front());
}

TextResult<SinkRecord> sink_by_name(PulseSession& session, const std::string& name) {
    PulseSession::Lock lock(session.loop());
    InfoQuery<SinkRecord> query{.loop = session.loop(), .records = {}};
    auto finished = session.finish(
        pa_context_get_sink_info_by_name(session.context(), name.c_str(), &collect_sink, &query), query.done);
    if (!finished) return std::unexpected(finished.error());
    if (query.records.empty()) return layer_error(std::format("no sink named {}", name));
    return std::move(query.records.front());
}

// An empty name means that the server reported no such default.
struct ServerDefaults {
    std::string source;
    std::string sink;
};

TextResult<ServerDefaults> server_defaults(PulseSession& session) {
    struct Query {
        pa_threaded_mainloop* loop;
        ServerDefaults defaults;
        bool done = false;
    } query{.loop = session.loop(), .defaults = {}};
    PulseSession::Lock lock(session.loop());
    auto* op = pa_context_get_server_info(
        session.context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            // A null info leaves both names empty while done is still set, so the callers see a
            // server without default devices rather than an error.
            if (info != nullptr) {
                q->defaults.source = info->default_source_name ? info->default_source_name : "";
                q->defaults.sink = info->default_sink_name ? info->default_sink_name : "";
            }
            q->done = true;
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query);
    auto finished = session.finish(op, query.done);
    if (!finished) return std::unexpected(finished.error());
    return query.defaults;
}

// The server's name becomes the handle by which later calls find the device again.
Device input_device(const SourceRecord& source) { return {source.name, source.description, DeviceKind::Input}; }
Device output_device(const SinkRecord& sink) { return {sink.name, sink.description, DeviceKind::Output}; }

// A record stream with its own connection: the connection's loop thread is the
// stream's thread, which runs both callbacks.
class PulseInputStream final : public InputStream {
public:
    // Connects and returns the stream corked, so no block reaches on_data before play(). Both
    // handlers run on the loop thread. The bytes given to on_data belong to the library and are
    // valid only during the call, so a handler must copy what it wants to keep.
    static TextResult<std::unique_ptr<PulseInputStream>> open(const std::string& source, const StreamConfig& config,
                                                             DataCallback on_data, ErrorCallback on_error) {
        auto format = to_pulse(config.format);
        if (!format)
            return layer_error(std::format("PulseAudio cannot record {} samples", short_name(config.format)));
        pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        // The count is compared before its narrowing, since the cast to eight bits would turn 258
        // channels into a valid-looking 2.
        if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
            return layer_error(std::format("invalid stream format ({} Hz, {} channels)", config.sample_rate,
                                           config.channels));
        auto session = PulseSession::connect();
        if (!session) return std::unexpected(session.error());

        std::unique_ptr<PulseInputStream> stream(new PulseInputStream);
        stream->session_ = std::move(*session);
        stream->on_data_ = std::move(on_data);
        stream->on_error_ = std::move(on_error);
        stream->sample_bytes_ = sample_bytes(config.format);

        // Declared after stream, so on an error the lock is released before the stream's
        // destructor takes it.
        PulseSession::Lock lock(stream->session_->loop());
        pa_channel_map map;
        // The extending variant also finds a map for channel counts without a standard layout, by
        // filling up with auxiliary channels.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream->stream_ = pa_stream_new(stream->session_->context(), "Quorvane capture", &spec, &map);
        if (stream->stream_ == nullptr) return layer_error(stream->session_->last_error());
        pa_stream_set_state_callback(stream->stream_, &PulseInputStream::state_changed, stream.get());
        pa_stream_set_read_callback(stream->stream_, &PulseInputStream::readable, stream.get());

        pa_buffer_attr attr{};
        // The value -1 leaves a size to the server. Of these fields, tlength, prebuf and minreq
        // matter only for playback.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        // For 48000 Hz stereo in 32-bit float, 20 ms are 960 frames of 8 bytes, so 7680 bytes.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        // PA_STREAM_ADJUST_LATENCY asks the server to fit the source's own latency to fragsize, so
        // that blocks can really arrive at that pace.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream->stream_, source.c_str(), &attr, flags) < 0)
            return layer_error(stream->session_->last_error());
        const bool settled = stream->session_->wait([&] {
            auto state = pa_stream_get_state(stream->stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled) return layer_error("timed out opening the record stream");
        if (pa_stream_get_state(stream->stream_) != PA_STREAM_READY) return layer_error(stream->session_->last_error());
        // Set only once opening is over: before that, state_changed() merely signals, and a
        // failure is returned from here instead of going to on_error.
        stream->ready_ = true;
        return stream;
    }

    // Under the lock no callback is running, and with both callbacks removed none can start, so
    // the handlers are not called after this block. The lock must be released before the session
    // is reset, because that stops the loop thread. For the same reason a stream must not be
    // destroyed from its own handlers.
    ~PulseInputStream() override {
        if (stream_ != nullptr) {
            PulseSession::Lock lock(session_->loop());
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        session_.reset();
    }

    LayerStatus play() override { return cork(false); }
    LayerStatus pause() override { return cork(true); }

private:
    PulseInputStream() = default;

    // Asks the server to pause or resume the stream and waits for the answer. It takes the lock,
    // so play() and pause() must not be called from the stream's own handlers.
    LayerStatus cork(bool corked) {
        struct Outcome {
            pa_threaded_mainloop* loop;
            bool done = false;
            bool ok = false;
        } outcome{session_->loop()};
        PulseSession::Lock lock(session_->loop());
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return layer_error("the record stream has failed");
        auto* op = pa_stream_cork(
            stream_, corked ? 1 : 0,
            [](pa_stream*, int success, void* userdata) {
                auto* o = static_cast<Outcome*>(userdata);
                o->ok = success != 0;
                o->done = true;
                pa_threaded_mainloop_signal(o->loop, 0);
            },
            &outcome);
        auto finished = session_->finish(op, outcome.done);
        if (!finished) return finished;
        // The server answered, but with a refusal: done is set and ok is not.
        if (!outcome.ok) return layer_error(session_->last_error());
        return {};
    }

    static void readable(pa_stream* s, std::size_t, void* userdata) {
        auto* self = static_cast<PulseInputStream*>(userdata);
        // One callback may stand for several queued blocks, so it reads until none is left.
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0) {
                self->report(self->session_->last_error());
                return;
            }
            // Nothing is queued, and there is no block to drop.
            if (bytes == 0) return;
            if (data != nullptr) {  // a null block with a length is a hole: skipped
                // Hands on whole samples only: with 4-byte samples, a block of 1923 bytes is
                // passed as 1920.
                const std::size_t whole = bytes - bytes % self->sample_bytes_;
                try {
                    self->on_data_(std::span(static_cast<const std::byte*>(data), whole));
                } catch (...) {
                    // Nothing may cross back into the C library; the block is lost.
                }
            }
            // Needed for a hole as well: without it the next peek would return the same block
            // again and the loop would not end.
            pa_stream_drop(s);
        }
    }

    static void state_changed(pa_stream* s, void* userdata) {
        auto* self = static_cast<PulseInputStream*>(userdata);
        if (self->ready_ && pa_stream_get_state(s) == PA_STREAM_FAILED) self->report(self->session_->last_error());
        // Wakes open(), which waits for the stream to become ready or to fail.
        pa_threaded_mainloop_signal(self->session_->loop(), 0);
    }

    // Does nothing without a handler. Exceptions stop here because the callers are callbacks run
    // by the C library.
    void report(const std::string& message) {
        try {
            if (on_error_) on_error_(message);
        } catch (...) {
        }
    }

    std::unique_ptr<PulseSession> session_;
    pa_stream* stream_ = nullptr;
    DataCallback on_data_;
    ErrorCallback on_error_;
    std::size_t sample_bytes_ = 4;
    bool ready_ = false;
};

}  // namespace

TextResult<std::vector<Device>> PulseAudioDevices::input_devices() {
    auto session = PulseSession::connect();
    if (!session) return std::unexpected(session.error());
    auto sources = list_sources(**session);
    if (!sources) return std::unexpected(sources.error());
    std::vector<Device> devices;
    for (const auto& source : *sources)
        if (!source.is_monitor) devices.push_back(input_device(source));
    return devices;
}

// A failure at any step, from an unreachable server to a default source that has vanished, gives
// no device and no reason.
std::optional<Device> PulseAudioDevices::default_input_device() {
    auto session = PulseSession::connect();
    if (!session) return std::nullopt;
    auto defaults = server_defaults(**session);
    if (!defaults || defaults->source.empty()) return std::nullopt;
    auto source = source_by_name(**session, defaults->source);
    if (!source) return std::nullopt;
    return input_device(*source);
}

std::optional<Device> PulseAudioDevices::default_output_device() {
    auto session = PulseSession::connect();
    if (!session) return std::nullopt;
    auto defaults = server_defaults(**session);
    if (!defaults || defaults->sink.empty()) return std::nullopt;
    auto sink = sink_by_name(**session, defaults->sink);
    if (!sink) return std::nullopt;
    return output_device(*sink);
}

// The kind is tested first because the handle is looked up among the sources, where a sink's name
// does not belong.
TextResult<StreamConfig> PulseAudioDevices::default_input_config(const Device& device) {
    if (device.kind != DeviceKind::Input) return layer_error("an output device has no input configuration");
    auto session = PulseSession::connect();
    if (!session) return std::unexpected(session.error());
    auto source = source_by_name(**session, device.handle);
    if (!source) return std::unexpected(source.error());
    return config_of(source->spec);
}

TextResult<StreamConfig> PulseAudioDevices::default_output_config(const Device& device) {
    if (device.kind != DeviceKind::Output) return layer_error("an input device has no output configuration");
    auto session = PulseSession::connect();
    if (!session) return std::unexpected(session.error());
    auto sink = sink_by_name(**session, device.handle);
    if (!sink) return std::unexpected(sink.error());
    return config_of(sink->spec);
}

TextResult<std::unique_ptr<InputStream>> PulseAudioDevices::build_input_stream(const Device& device,
                                                                               const StreamConfig& config,
                                                                               DataCallback on_data,
                                                                               ErrorCallback on_error) {
    std::string source = device.handle;
    // A sink cannot be recorded directly, so its monitor source takes its place. This lookup uses
    // a connection that closes with the block, before the stream opens its own.
    if (device.kind == DeviceKind::Output) {
        auto session = PulseSession::connect();
        if (!session) return std::unexpected(session.error());
        auto sink = sink_by_name(**session, device.handle);
        if (!sink) return std::unexpected(sink.error());
        if (sink->monitor_source.empty()) return layer_error(std::format("sink {} has no monitor source", device.handle));
        source = sink->monitor_source;
    }
    auto stream = PulseInputStream::open(source, config, std::move(on_data), std::move(on_error));
    if (!stream) return std::unexpected(stream.error());
    return std::unique_ptr<InputStream>(std::move(*stream));
}

}  // namespace quorvane::platform
