#pragma once
// Capture devices as the user names them: the device's name, numbered
// "{name} ({n})" from the second device of the same name on.
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "json.hpp"
#include "platform/audio_devices.hpp"

namespace quorvane::audio {

struct AudioDevice {
    std::string id;
    std::string name;
    bool is_default = false;

    Json to_json() const;
};

// Never fails: a layer that cannot list gives an empty list, a device whose
// name cannot be read is left out.
std::vector<AudioDevice> list_input_devices();

// "default" or "" is the system's default capture device; an id that matches
// nothing falls back to it with a warning.
Result<platform::Device> find_input_device(std::string_view id);

}  // namespace quorvane::audio
