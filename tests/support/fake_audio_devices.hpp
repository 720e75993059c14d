#pragma once
// A scripted stand-in for the audio-device layer, for what real devices cannot
// give exactly: chosen sample formats and exact blocks, refusals at each step,
// a stream whose stop hangs. Blocks are delivered on the calling thread.
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_devices.hpp"

namespace quorvane::test {

class FakeStream;

struct FakeDevice {
    std::string handle;
    std::optional<std::string> name;  // absent: the name cannot be read
    platform::DeviceKind kind = platform::DeviceKind::Input;
    TextResult<platform::StreamConfig> input_config = std::unexpected(std::string("no input configuration"));
    TextResult<platform::StreamConfig> output_config = std::unexpected(std::string("no output configuration"));
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    std::optional<std::string> pause_error;
};

class FakeAudioDevices final : public platform::AudioDeviceLayer {
public:
    // The usual set: "Mic" and "Speakers", both defaults, 16 kHz mono float,
    // so a block's samples become frames one for one.
    static std::shared_ptr<FakeAudioDevices> with_mic_and_speakers();

    // A capture device with the given native format; the handle defaults to the name.
    FakeDevice& add_input(const std::string& name, platform::StreamConfig config, std::string handle = {});
    // A playback device whose loopback delivers `config`.
    FakeDevice& add_output(const std::string& name, platform::StreamConfig config);
    void set_default_input(std::optional<std::string> handle);
    void set_default_output(std::optional<std::string> handle);
    void fail_listing(std::optional<std::string> error);
    FakeDevice& device(const std::string& handle);

    // The newest stream built on the device (null before one was built).
    std::shared_ptr<FakeStream> stream(const std::string& handle);
    std::size_t streams_built() const;

    TextResult<std::vector<platform::Device>> input_devices() override;
    std::optional<platform::Device> default_input_device() override;
    std::optional<platform::Device> default_output_device() override;
    TextResult<platform::StreamConfig> default_input_config(const platform::Device& device) override;
    TextResult<platform::StreamConfig> default_output_config(const platform::Device& device) override;
    TextResult<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::Device& device,
                                                                        const platform::StreamConfig& config,
                                                                        platform::DataCallback on_data,
                                                                        platform::ErrorCallback on_error) override;

private:
    std::optional<platform::Device> as_device(const std::string& handle) const;

    mutable std::mutex mutex_;
    std::vector<FakeDevice> devices_;
    std::optional<std::string> default_input_;
    std::optional<std::string> default_output_;
    std::optional<std::string> list_error_;
    std::map<std::string, std::shared_ptr<FakeStream>> streams_;
    std::size_t built_ = 0;
};

// The test's side of a stream built by the fake layer.
class FakeStream {
public:
    // Delivers one block (only while playing); returns whether it was delivered.
    template <class Sample>
    bool deliver(const std::vector<Sample>& samples) {
        std::vector<std::byte> bytes(samples.size() * sizeof(Sample));
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        return deliver_bytes(bytes);
    }
    void report_error(const std::string& message);

    bool playing() const;
    bool closed() const;
    platform::StreamConfig config() const { return config_; }

    // Makes the next pause() block until release_pause().
    void hold_pause();
    void release_pause();
    // Whether a pause() is blocked right now.
    bool pause_blocked() const;

private:
    friend class FakeAudioDevices;
    friend class FakeInputStream;
    bool deliver_bytes(const std::vector<std::byte>& bytes);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    platform::StreamConfig config_;
    platform::DataCallback on_data_;
    platform::ErrorCallback on_error_;
    std::optional<std::string> play_error_;
    std::optional<std::string> pause_error_;
    bool playing_ = false;
    bool closed_ = false;
    bool hold_pause_ = false;
    bool pause_waiting_ = false;
};

// Installs a layer for the scope of a test and puts the previous one back.
class ScopedAudioDevices {
public:
    explicit ScopedAudioDevices(std::shared_ptr<platform::AudioDeviceLayer> layer);
    ~ScopedAudioDevices();
    ScopedAudioDevices(const ScopedAudioDevices&) = delete;
    ScopedAudioDevices& operator=(const ScopedAudioDevices&) = delete;

private:
    std::shared_ptr<platform::AudioDeviceLayer> previous_;
};

}  // namespace quorvane::test
