#pragma once
// The application handle of the desktop program: commands and tasks on any
// thread reach the windows, the tray and the global shortcut through it. Work
// on Qt objects is queued to the GUI thread; questions are answered from
// thread-safe mirrors, so no caller ever waits for the GUI thread.
#include <QPointer>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app_handle.hpp"

namespace quorvane::shell {

class Tray;
class WindowMirror;
class WindowSet;
class X11GlobalShortcut;

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
Result<std::filesystem::path> resolve_app_data_dir();

class QtAppHandle final : public core::AppHandle {
public:
    QtAppHandle(WindowSet* windows, std::shared_ptr<X11GlobalShortcut> shortcut);

    void emit(std::string_view event, const Json& payload) override;
    Status show_window(std::string_view label) override;
    Status hide_window(std::string_view label) override;
    Status focus_window(std::string_view label) override;
    Result<bool> is_window_visible(std::string_view label) override;
    void set_tray_recording_text(std::string_view text) override;
    Result<std::filesystem::path> app_data_dir() const override;
    Status open_with_system(const std::string& target) override;
    Status register_global_shortcut(const std::optional<std::string>& key) override;
    std::shared_ptr<AppState> state() const override;

    void set_state(std::shared_ptr<AppState> state);
    // GUI thread.
    void set_tray(Tray* tray);

private:
    // Qt objects, read only on the GUI thread; workers only copy the pointer.
    struct GuiObjects {
        QPointer<WindowSet> windows;
        QPointer<Tray> tray;
    };
    Status window_op(std::string_view label, std::optional<bool> visible_after, void (*op)(class AppWindow&));

    std::shared_ptr<GuiObjects> gui_ = std::make_shared<GuiObjects>();
    std::shared_ptr<WindowMirror> mirror_;
    std::shared_ptr<X11GlobalShortcut> shortcut_;
    Result<std::filesystem::path> data_dir_;
    mutable std::mutex mutex_;
    std::shared_ptr<AppState> state_;
};

}  // namespace quorvane::shell
