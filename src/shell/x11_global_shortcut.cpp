/*
 * Grabs one key combination on the X11 root window over a private xcb connection and calls a
 * callback when it is pressed. register_shortcut() turns the text into key codes and modifier bits
 * and grabs them in each lock-key state; the socket notifier then wakes read_events(), which
 * filters out key repeat. The connection, the grab and the repeat state are shared between the
 * registering thread and the GUI thread under mutex_. When there is no connection, unavailable_
 * holds the reason that registrations return.
 */
#include "x11_global_shortcut.hpp"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <format>

#include "logging/log.hpp"

namespace quorvane::shell {

namespace {

constexpr std::string_view kTarget = "quorvane_lib::shell::shortcut";

template <class T>
struct FreeDeleter {
    // xcb allocates replies with malloc, so they must go to free, not delete.
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

// Alt and Super are taken as Mod1 and Mod4 without asking the server, unlike Num Lock. Control
// plus Alt gives 4 | 8 = 12.
std::uint16_t x11_modifiers(unsigned modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & platform::kShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & platform::kControl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & platform::kAlt) mask |= XCB_MOD_MASK_1;
    if (modifiers & platform::kSuper) mask |= XCB_MOD_MASK_4;
    return mask;
}

// Key codes whose unshifted or shifted symbol is `keysym`.
std::vector<std::uint8_t> keycodes_for(xcb_connection_t* c, std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    XcbReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(first), static_cast<std::uint8_t>(count)), nullptr));
    std::vector<std::uint8_t> codes;
    if (!map) return codes;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    for (int i = 0; i < count; ++i)
        for (int col = 0; col < std::min(per, 2); ++col) {
            // The reply is a flat table with `per` columns for each key: with 7 columns and a
            // first code of 8, entry 30 * 7 + 1 = 211 is the shifted symbol of key code 38. The
            // break below keeps a key from being listed twice when both columns match.
            xcb_keysym_t sym = syms[i * per + col];
            // Letters are listed upper-case in the shifted column.
            if (sym == keysym || (keysym >= 'a' && keysym <= 'z' && sym == keysym - 32 && col == 0)) {
                codes.push_back(static_cast<std::uint8_t>(first + i));
                break;
            }
        }
    return codes;
}

// The modifier bit that Num Lock sets (usually Mod2).
std::uint16_t num_lock_mask(xcb_connection_t* c) {
    constexpr xcb_keysym_t kNumLock = 0xff7f;
    const auto num_codes = keycodes_for(c, kNumLock);
    XcbReply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!map) return XCB_MOD_MASK_2;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int per = map->keycodes_per_modifier;
    // Row `mod` lists the key codes bound to one modifier, so Num Lock found in row 4 gives 1 << 4
    // = 16, which is Mod2.
    for (int mod = 0; mod < 8; ++mod)
        for (int k = 0; k < per; ++k)
            if (std::ranges::find(num_codes, codes[mod * per + k]) != num_codes.end())
                return static_cast<std::uint16_t>(1u << mod);
    return XCB_MOD_MASK_2;
}

}  // namespace

X11GlobalShortcut::X11GlobalShortcut(std::function<void()> on_pressed) : on_pressed_(std::move(on_pressed)) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        unavailable_ = std::format("global shortcuts need an X11 display (the display platform is {})",
                                   QGuiApplication::platformName().toStdString());
        logging::warn(kTarget, "{}", unavailable_);
        return;
    }
    int screen_number = 0;
    connection_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection_)) {
        // xcb_connect returns an object even on failure, and that object still has to be released.
        xcb_disconnect(connection_);
        connection_ = nullptr;
        unavailable_ = "cannot connect to the X11 display for global shortcuts";
        logging::warn(kTarget, "{}", unavailable_);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The default screen arrives as an index, so the iterator is stepped to it; the grab goes on
    // that screen's root.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { read_events(); });
}

X11GlobalShortcut::~X11GlobalShortcut() { close(); }

void X11GlobalShortcut::close() {
    std::lock_guard lock(mutex_);
    // The notifier watches the connection's descriptor, so it goes before the disconnect closes
    // that. Destroying it also drops a read_events() call still queued on it.
    notifier_.reset();
    if (!connection_) return;
    ungrab_locked();
    xcb_disconnect(connection_);
    connection_ = nullptr;
    unavailable_ = "global shortcuts are closed";
}

void X11GlobalShortcut::ungrab_locked() {
    if (!grab_ || !connection_) return;
    // One any-modifier request for each key releases all the lock-key variants grabbed for it. The
    // caller holds mutex_.
    for (auto code : grab_->keycodes) xcb_ungrab_key(connection_, code, root_, XCB_MOD_MASK_ANY);
    xcb_flush(connection_);
    grab_.reset();
}

void X11GlobalShortcut::unregister_all() {
    std::lock_guard lock(mutex_);
    ungrab_locked();
}

Status X11GlobalShortcut::register_shortcut(const std::string& text) {
    auto accelerator = platform::parse_accelerator(text);
    if (!accelerator) return fail(AppError::general(accelerator.error()));
    std::lock_guard lock(mutex_);
    // Text that does not parse returns above and leaves the old shortcut working; from here on the
    // old one is gone even when the new one fails.
    ungrab_locked();
    if (!connection_) return fail(AppError::general(unavailable_));

    Grab grab;
    grab.modifiers = x11_modifiers(accelerator->modifiers);
    grab.keycodes = keycodes_for(connection_, accelerator->keysym);
    if (grab.keycodes.empty())
        return fail(AppError::general(std::format("no key on this keyboard produces `{}`", text)));

    // The grab must hold whatever Caps Lock and Num Lock are doing.
    const std::uint16_t num = num_lock_mask(connection_);
    // With Num Lock on Mod2 the extras are 0, 2, 16 and 18, so two key codes make eight requests.
    const std::uint16_t variants[] = {0, XCB_MOD_MASK_LOCK, num, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num)};
    std::vector<xcb_void_cookie_t> cookies;
    for (auto code : grab.keycodes)
        for (auto extra : variants)
            cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, grab.modifiers | extra, code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // Every cookie is checked, or xcb keeps its error for ever.
    bool taken = false, refused = false;
    for (auto cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            (error->error_code == XCB_ACCESS ? taken : refused) = true;
            std::free(error);
        }
    }
    // Waiting for the answers may have read key events off the socket, which
    // then wake nobody: the GUI thread looks at xcb's queue once more.
    QMetaObject::invokeMethod(notifier_.get(), [this] { read_events(); }, Qt::QueuedConnection);
    // Stored before the outcome is judged, so that ungrab_locked() can undo the variants that did
    // succeed.
    grab_ = std::move(grab);
    if (taken || refused) {
        ungrab_locked();
        if (taken) return fail(AppError::general(std::format("`{}` is already grabbed by another client", text)));
        return fail(AppError::general(std::format("the X server refused to grab `{}`", text)));
    }
    held_ = false;
    return {};
}

void X11GlobalShortcut::read_events() {
    bool fire = false;
    {
        std::lock_guard lock(mutex_);
        if (!connection_) return;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const auto type = event->response_type & 0x7f;
            if (grab_ && (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)) {
                auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
                const bool ours = std::ranges::find(grab_->keycodes, key->detail) != grab_->keycodes.end();
                if (ours && type == XCB_KEY_RELEASE) {
                    // A release at 5000 followed by a press at 5000 is key repeat and stays
                    // silent; a press at 5120 counts as new.
                    last_release_time_ = key->time;
                    held_ = false;
                } else if (ours) {
                    // Key repeat sends a release and a press with one timestamp.
                    const bool repeat = held_ || key->time == last_release_time_;
                    held_ = true;
                    if (!repeat) fire = true;
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection_)) {
            logging::error(kTarget, "The X11 connection for global shortcuts was lost");
            // A broken connection may stay readable, and an enabled notifier would then keep
            // waking the GUI thread.
            notifier_->setEnabled(false);
        }
    }
    // Called after the lock is released, since the callback may register or unregister a shortcut
    // and mutex_ is not recursive. Several new presses read in one go still give one call.
    if (fire && on_pressed_) on_pressed_();
}

}  // namespace quorvane::shell
