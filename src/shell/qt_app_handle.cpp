/*
 * Carries calls made on any thread to the windows and the tray as closures queued for the GUI
 * thread. Each closure shares ownership of gui_, so it may run after the handle is gone, and it
 * tests the guarded pointers inside only then, when the window set or the tray may already be
 * deleted. Labels and visibility are checked against the mirror, so a window call reports success
 * before the window itself has changed.
 */
#include "qt_app_handle.hpp"

#include <cstdlib>
#include <format>

#include "shell/app_identity.hpp"
#include "shell/gui_thread.hpp"
#include "shell/system_opener.hpp"
#include "shell/tray.hpp"
#include "shell/window_set.hpp"
#include "shell/x11_global_shortcut.hpp"

namespace quorvane::shell {

Result<std::filesystem::path> resolve_app_data_dir() {
    std::filesystem::path base;
    // A relative XDG_DATA_HOME counts as unset: with "data" there and HOME=/home/u, the base
    // becomes /home/u/.local/share. The folder is only named here, not created.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home && std::filesystem::path(home).is_absolute()) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return fail(AppError::shell("unknown path"));
    }
    return base / kAppIdentifier;
}

QtAppHandle::QtAppHandle(WindowSet* windows, std::shared_ptr<X11GlobalShortcut> shortcut)
    : mirror_(windows->mirror()), shortcut_(std::move(shortcut)), data_dir_(resolve_app_data_dir()) {
    gui_->windows = windows;
}

void QtAppHandle::emit(std::string_view event, const Json& payload) {
    // Both strings are owned copies, since the caller's event view may be gone when the closure
    // runs.
    run_on_gui([gui = gui_, event = std::string(event), text = json_text(payload)] {
        if (gui->windows) gui->windows->emit_to_all(event, text);
    });
}

Status QtAppHandle::window_op(std::string_view label, std::optional<bool> visible_after, void (*op)(AppWindow&)) {
    // visible() gives an optional, so this tests whether the label is known; a hidden window
    // passes.
    if (!mirror_->visible(label)) return fail(AppError::shell(std::format("window not found: {}", label)));
    // Updated ahead of the queued work, so is_window_visible answers false straight after
    // hide_window; focusing passes nullopt and leaves the entry alone.
    if (visible_after) mirror_->update(label, *visible_after);
    run_on_gui([gui = gui_, label = std::string(label), op] {
        if (!gui->windows) return;
        if (AppWindow* window = gui->windows->find(label)) op(*window);
    });
    return {};
}

Status QtAppHandle::show_window(std::string_view label) {
    return window_op(label, true, [](AppWindow& w) { w.show(); });
}

Status QtAppHandle::hide_window(std::string_view label) {
    return window_op(label, false, [](AppWindow& w) { w.hide(); });
}

Status QtAppHandle::focus_window(std::string_view label) {
    return window_op(label, std::nullopt, [](AppWindow& w) {
        w.raise();
        w.activateWindow();
    });
}

Result<bool> QtAppHandle::is_window_visible(std::string_view label) {
    auto visible = mirror_->visible(label);
    if (!visible) return fail(AppError::shell(std::format("window not found: {}", label)));
    return *visible;
}

void QtAppHandle::set_tray_recording_text(std::string_view text) {
    run_on_gui([gui = gui_, text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))] {
        if (gui->tray) gui->tray->set_recording_text(text);
    });
}

Result<std::filesystem::path> QtAppHandle::app_data_dir() const { return data_dir_; }

Status QtAppHandle::open_with_system(const std::string& target) { return shell::open_with_system(target); }

Status QtAppHandle::register_global_shortcut(const std::optional<std::string>& key) {
    if (!key) {
        shortcut_->unregister_all();
        return {};
    }
    return shortcut_->register_shortcut(*key);
}

std::shared_ptr<AppState> QtAppHandle::state() const {
    // Null until set_state; the returned copy keeps a state alive after it is replaced.
    std::lock_guard lock(mutex_);
    return state_;
}

void QtAppHandle::set_state(std::shared_ptr<AppState> state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

void QtAppHandle::set_tray(Tray* tray) { gui_->tray = tray; }

}  // namespace quorvane::shell
