/*
 * Gives capture devices ids that stay distinct when names repeat, and finds a device again from
 * such an id. Listing numbers equal names in the order the layer reports them; finding splits the
 * id into name and position and counts through the layer's list the same way. The two must keep
 * the same counting rule, including the skipping of devices without a name, or an id would select
 * a different device.
 */
#include "audio/devices.hpp"

#include <charconv>
#include <format>
#include <map>

#include "logging/log.hpp"

namespace quorvane::audio {
namespace {

constexpr std::string_view kTarget = "quorvane_lib::audio::devices";

struct IdParts {
    // A view into the id that was split, valid only as long as that text.
    std::string_view name;
    std::uint64_t position = 1;
};

// "Name (3)" is the third device called "Name"; anything else is a whole name.
IdParts split_id(std::string_view id) {
    if (!id.ends_with(')')) return {id};
    // The last " (" is taken, so brackets within the name survive: "Mic (USB) (2)" gives "Mic
    // (USB)" and 2.
    const auto open = id.rfind(" (", id.size() - 1);
    if (open == std::string_view::npos) return {id};
    std::string_view digits = id.substr(open + 2, id.size() - 1 - (open + 2));
    // std::from_chars refuses a leading plus, so one is removed here; "(+2)" therefore means the
    // same as "(2)".
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return {id};
    std::uint64_t position = 0;
    const auto* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, position);
    // Text that is not wholly digits, or a number beyond 64 bits, makes the id a plain name: "Mic
    // (USB)" is looked up whole, at position 1.
    if (ec != std::errc{} || ptr != end) return {id};
    return {id.substr(0, open), position};
}

}  // namespace

Json AudioDevice::to_json() const { return Json{{"id", id}, {"name", name}, {"is_default", is_default}}; }

std::vector<AudioDevice> list_input_devices() {
    auto devices = platform::audio_devices()->input_devices();
    if (!devices) return {};
    std::vector<std::string> names;
    for (const auto& device : *devices)
        if (device.name) names.push_back(*device.name);

    // Names are counted up front, before the second pass hands out the running numbers.
    std::map<std::string, std::size_t> total;
    for (const auto& name : names) ++total[name];
    std::map<std::string, std::size_t> seen;
    std::vector<AudioDevice> listed;
    for (const auto& name : names) {
        const std::size_t k = ++seen[name];
        // Two devices called "Mic" are listed as "Mic" and "Mic (2)"; the first keeps the bare
        // name, which split_id reads as position 1.
        listed.push_back({total[name] == 1 || k == 1 ? name : std::format("{} ({})", name, k), name, false});
    }
    return listed;
}

Result<platform::Device> find_input_device(std::string_view id) {
    auto layer = platform::audio_devices();
    if (!id.empty() && id != "default") {
        const IdParts wanted = split_id(id);
        if (auto devices = layer->input_devices()) {
            std::uint64_t seen = 0;
            for (auto& device : *devices) {
                if (!device.name || *device.name != wanted.name) continue;
                // Counting starts at 1, so "Mic (0)" matches nothing and ends at the default
                // device.
                if (++seen == wanted.position) return std::move(device);
            }
        }
        // Reached both when the list could not be read and when no device matched.
        logging::warn(kTarget, "Input device '{}' not found, using default", id);
    }
    auto fallback = layer->default_input_device();
    if (!fallback) return fail(AppError::general("No default input device found"));
    return std::move(*fallback);
}

}  // namespace quorvane::audio
