#pragma once
// The program's one global shortcut, grabbed on the X11 root window through a
// connection of its own. Registration may be called from any thread; presses
// are reported on the GUI thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "platform/accelerator.hpp"

class QSocketNotifier;
struct xcb_connection_t;

namespace quorvane::shell {

class X11GlobalShortcut {
public:
    // GUI thread. Connects to the display when the platform is X11; otherwise
    // every registration fails with a clear message. `on_pressed` runs on the
    // GUI thread for each press of the registered combination (key repeat and
    // releases are not reported).
    explicit X11GlobalShortcut(std::function<void()> on_pressed);
    ~X11GlobalShortcut();
    X11GlobalShortcut(const X11GlobalShortcut&) = delete;
    X11GlobalShortcut& operator=(const X11GlobalShortcut&) = delete;

    // GUI thread: releases the grab and the display; later registrations fail.
    void close();

    // Replaces the registered shortcut. Failures: the text does not parse
    // (the parser's text), no X11 display, or the combination is grabbed by
    // another client.
    Status register_shortcut(const std::string& text);
    void unregister_all();

private:
    struct Grab {
        std::vector<std::uint8_t> keycodes;
        std::uint16_t modifiers = 0;
    };
    void read_events();
    void ungrab_locked();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::string unavailable_;  // why there are no X11 grabs, when so
    std::function<void()> on_pressed_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::mutex mutex_;
    std::optional<Grab> grab_;
    std::uint32_t last_release_time_ = 0;
    bool held_ = false;
};

}  // namespace quorvane::shell
