#pragma once
// The desktop shell: the web profile with its two schemes, the page bridge,
// the four windows, the global shortcut and (once set up) the tray, behind the
// application handle that the back end uses.
#include <QObject>

#include <functional>
#include <memory>

#include "error.hpp"
#include "shell/page_bridge.hpp"

class QWebEngineProfile;

namespace quorvane::shell {

class AppSchemeHandler;
class AssetSchemeHandler;
class QtAppHandle;
class Tray;
class WindowSet;
class X11GlobalShortcut;

class Shell : public QObject {
    Q_OBJECT
public:
    // GUI thread, with the QApplication running. Creates the four windows.
    explicit Shell(CommandHandler commands);
    ~Shell() override;

    const std::shared_ptr<QtAppHandle>& handle() const { return handle_; }
    WindowSet& windows() { return *windows_; }

    // Builds the tray icon and its menu; fails when the icon image does not decode.
    // `toggle_recording` runs on the GUI thread when its item is picked.
    Status create_tray(std::function<void()> toggle_recording);

    // The shortcut's action: hides the overlay when it shows, else shows and focuses it.
    void toggle_overlay();
    void show_and_focus(std::string_view label);

    // Ends the event loop; with `restart`, the program starts again afterwards.
    void exit(int code, bool restart = false);
    bool restart_requested() const { return restart_; }

private:
    QWebEngineProfile* profile_ = nullptr;
    std::unique_ptr<PageBridge> bridge_;
    AppSchemeHandler* app_scheme_ = nullptr;
    AssetSchemeHandler* asset_scheme_ = nullptr;
    WindowSet* windows_ = nullptr;
    std::shared_ptr<X11GlobalShortcut> shortcut_;
    std::unique_ptr<Tray> tray_;
    std::shared_ptr<QtAppHandle> handle_;
    bool restart_ = false;
};

}  // namespace quorvane::shell
