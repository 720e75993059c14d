/*
 * An in-memory audio layer for tests. FakeAudioDevices keeps the device list, the defaults and the
 * latest stream per handle; building a stream creates a FakeStream shared by two sides: the code
 * under test holds it through a FakeInputStream, while the test fetches it with stream() to push
 * data, raise errors or hold a pause. ScopedAudioDevices installs a layer for the length of a
 * scope. The device list and each stream have their own mutex.
 */
#include "support/fake_audio_devices.hpp"

#include <algorithm>

namespace quorvane::test {

using platform::Device;
using platform::DeviceKind;
using platform::StreamConfig;

std::shared_ptr<FakeAudioDevices> FakeAudioDevices::with_mic_and_speakers() {
    auto fake = std::make_shared<FakeAudioDevices>();
    fake->add_input("Mic", {16000, 1, platform::SampleFormat::F32});
    fake->add_output("Speakers", {16000, 1, platform::SampleFormat::F32});
    fake->set_default_input("Mic");
    fake->set_default_output("Speakers");
    return fake;
}

// An empty handle falls back to the name; passing distinct handles allows two inputs with the same
// name. The returned reference lets a test adjust the device, for example its build_error, before
// a stream is built.
FakeDevice& FakeAudioDevices::add_input(const std::string& name, StreamConfig config, std::string handle) {
    std::lock_guard lock(mutex_);
    FakeDevice device;
    device.handle = handle.empty() ? name : std::move(handle);
    device.name = name;
    device.kind = DeviceKind::Input;
    device.input_config = config;
    return devices_.emplace_back(std::move(device));
}

FakeDevice& FakeAudioDevices::add_output(const std::string& name, StreamConfig config) {
    std::lock_guard lock(mutex_);
    FakeDevice device;
    device.handle = name;
    device.name = name;
    device.kind = DeviceKind::Output;
    device.output_config = config;
    return devices_.emplace_back(std::move(device));
}

// The handle must belong to a device already added.
FakeDevice& FakeAudioDevices::device(const std::string& handle) {
    std::lock_guard lock(mutex_);
    return *std::ranges::find(devices_, handle, &FakeDevice::handle);
}

void FakeAudioDevices::set_default_input(std::optional<std::string> handle) {
    std::lock_guard lock(mutex_);
    default_input_ = std::move(handle);
}

void FakeAudioDevices::set_default_output(std::optional<std::string> handle) {
    std::lock_guard lock(mutex_);
    default_output_ = std::move(handle);
}

// Affects input_devices() only; the default device lookups keep working. Passing nullopt ends the
// failure.
void FakeAudioDevices::fail_listing(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    list_error_ = std::move(error);
}

// Gives the stream built last for this handle, even if it is closed by now, or null when none was
// built.
std::shared_ptr<FakeStream> FakeAudioDevices::stream(const std::string& handle) {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(handle);
    return it == streams_.end() ? nullptr : it->second;
}

std::size_t FakeAudioDevices::streams_built() const {
    std::lock_guard lock(mutex_);
    return built_;
}

// Takes no lock itself: callers already hold mutex_. A default handle that matches no device thus
// reads as no default device.
std::optional<Device> FakeAudioDevices::as_device(const std::string& handle) const {
    auto it = std::ranges::find(devices_, handle, &FakeDevice::handle);
    if (it == devices_.end()) return std::nullopt;
    return Device{it->handle, it->name, it->kind};
}

TextResult<std::vector<Device>> FakeAudioDevices::input_devices() {
    std::lock_guard lock(mutex_);
    if (list_error_) return std::unexpected(*list_error_);
    std::vector<Device> inputs;
    for (const auto& d : devices_)
        if (d.kind == DeviceKind::Input) inputs.push_back({d.handle, d.name, d.kind});
    return inputs;
}

std::optional<Device> FakeAudioDevices::default_input_device() {
    std::lock_guard lock(mutex_);
    return default_input_ ? as_device(*default_input_) : std::nullopt;
}

std::optional<Device> FakeAudioDevices::default_output_device() {
    std::lock_guard lock(mutex_);
    return default_output_ ? as_device(*default_output_) : std::nullopt;
}

TextResult<StreamConfig> FakeAudioDevices::default_input_config(const Device& device) {
    std::lock_guard lock(mutex_);
    return std::ranges::find(devices_, device.handle, &FakeDevice::handle)->input_config;
}

TextResult<StreamConfig> FakeAudioDevices::default_output_config(const Device& device) {
    std::lock_guard lock(mutex_);
    return std::ranges::find(devices_, device.handle, &FakeDevice::handle)->output_config;
}

// The layer's handle on a fake stream; closing marks it closed.
class FakeInputStream final : public platform::InputStream {
public:
    explicit FakeInputStream(std::shared_ptr<FakeStream> stream) : stream_(std::move(stream)) {}
    // Takes the stream's lock, so a delivery in progress finishes before the callback is dropped;
    // later deliveries return false. The FakeStream itself lives on for the test to inspect.
    ~FakeInputStream() override {
        std::lock_guard lock(stream_->mutex_);
        stream_->closed_ = true;
        stream_->playing_ = false;
        stream_->on_data_ = nullptr;
    }
    platform::LayerStatus play() override {
        std::lock_guard lock(stream_->mutex_);
        if (stream_->play_error_) return std::unexpected(*stream_->play_error_);
        stream_->playing_ = true;
        return {};
    }
    platform::LayerStatus pause() override {
        std::unique_lock lock(stream_->mutex_);
        if (stream_->hold_pause_) {
            stream_->pause_waiting_ = true;
            // The wait releases the mutex, so the test can still call pause_blocked(), deliver
            // data or release the pause. Until then playing_ stays true, which lets a test deliver
            // audio while a pause is under way.
            stream_->released_.wait(lock, [&] { return !stream_->hold_pause_; });
            stream_->pause_waiting_ = false;
        }
        // A failing pause leaves the stream playing.
        if (stream_->pause_error_) return std::unexpected(*stream_->pause_error_);
        stream_->playing_ = false;
        return {};
    }

private:
    std::shared_ptr<FakeStream> stream_;
};

TextResult<std::unique_ptr<platform::InputStream>> FakeAudioDevices::build_input_stream(
    const Device& device, const StreamConfig& config, platform::DataCallback on_data, platform::ErrorCallback on_error) {
    std::lock_guard lock(mutex_);
    const auto& fake = *std::ranges::find(devices_, device.handle, &FakeDevice::handle);
    if (fake.build_error) return std::unexpected(*fake.build_error);
    auto stream = std::make_shared<FakeStream>();
    stream->config_ = config;
    stream->on_data_ = std::move(on_data);
    stream->on_error_ = std::move(on_error);
    // The errors are copied at build time, so changing the device afterwards affects only streams
    // built later.
    stream->play_error_ = fake.play_error;
    stream->pause_error_ = fake.pause_error;
    // Replaces an earlier stream for the same device in the map; the old one stays alive as long
    // as its FakeInputStream does. A refused build returns before this point and is not counted.
    streams_[device.handle] = stream;
    ++built_;
    return std::make_unique<FakeInputStream>(stream);
}

// Runs the callback on the caller's thread with the stream locked, so the callback must not play,
// pause or close this same stream. False means the data was dropped because the stream was not
// playing.
bool FakeStream::deliver_bytes(const std::vector<std::byte>& bytes) {
    std::lock_guard lock(mutex_);
    if (!playing_ || !on_data_) return false;
    on_data_(bytes);
    return true;
}

// Unlike data, an error is delivered whether or not the stream is playing.
void FakeStream::report_error(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (on_error_) on_error_(message);
}

bool FakeStream::playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

bool FakeStream::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// Must be set before the pause it is to block; a pause that has passed the check is not affected.
void FakeStream::hold_pause() {
    std::lock_guard lock(mutex_);
    hold_pause_ = true;
}

void FakeStream::release_pause() {
    {
        std::lock_guard lock(mutex_);
        hold_pause_ = false;
    }
    released_.notify_all();
}

// Lets a test wait until a pause has really reached the hold before it acts.
bool FakeStream::pause_blocked() const {
    std::lock_guard lock(mutex_);
    return pause_waiting_;
}

// Installing returns the layer that was active, which the destructor puts back; nested scopes
// therefore have to end in reverse order.
ScopedAudioDevices::ScopedAudioDevices(std::shared_ptr<platform::AudioDeviceLayer> layer)
    : previous_(platform::install_audio_devices(std::move(layer))) {}

ScopedAudioDevices::~ScopedAudioDevices() { platform::install_audio_devices(std::move(previous_)); }

}  // namespace quorvane::test
