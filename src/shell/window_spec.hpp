#pragma once
// The fixed window set: every window is created at start, hidden ones stay
// hidden until something shows them. Sizes are logical pixels.
#include <array>
#include <optional>
#include <string_view>

#include "core/app_handle.hpp"

namespace quorvane::shell {

struct WindowSize {
    int width;
    int height;
};

struct WindowSpec {
    std::string_view label;
    std::string_view page;
    std::string_view title;
    WindowSize size;
    std::optional<WindowSize> minimum;
    bool centred;
    bool resizable;
    bool frame;
    bool always_on_top;
    bool shadow;
    bool shown_at_start;
};

inline constexpr std::array<WindowSpec, 4> kWindowSpecs{{
    {core::kMainWindow, "index.html", "Quorvane", {1000, 700}, WindowSize{800, 500}, true, true, true, false, true, true},
    {core::kOverlayWindow, "overlay.html", "", {440, 90}, std::nullopt, false, false, false, true, false, false},
    {core::kUpdateWindow, "update.html", "Quorvane", {500, 420}, std::nullopt, true, false, true, false, true, false},
    {core::kSetupWindow, "setup.html", "Quorvane Setup", {680, 500}, std::nullopt, true, false, true, false, true, false},
}};

}  // namespace quorvane::shell
