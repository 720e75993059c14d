#include "shell.hpp"

#include <QApplication>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "shell/app_window.hpp"
#include "shell/qt_app_handle.hpp"
#include "shell/scheme_handlers.hpp"
#include "shell/tray.hpp"
#include "shell/updater_setup.hpp"
#include "shell/url_schemes.hpp"
#include "shell/window_set.hpp"
#include "shell/x11_global_shortcut.hpp"

namespace quorvane::shell {

namespace {

// The pages keep nothing in web storage, and the app's own schemes are never
// cached: a profile held in memory spares the start-up the engine's on-disk
// stores (history, local and session storage, caches), and two instances
// never contend for one.
QWebEngineProfile* make_profile(QObject* parent) {
    auto* profile = new QWebEngineProfile(parent);
    profile->setPersistentPermissionsPolicy(QWebEngineProfile::PersistentPermissionsPolicy::AskEveryTime);
    auto* settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
    return profile;
}

}  // namespace

Shell::Shell(CommandHandler commands) {
    profile_ = make_profile(this);
    windows_ = new WindowSet(profile_, this);
    shortcut_ = std::make_shared<X11GlobalShortcut>([this] { toggle_overlay(); });
    handle_ = std::make_shared<QtAppHandle>(windows_, shortcut_);

    BridgeHost host{
        .app = [handle = std::weak_ptr<QtAppHandle>(handle_)] { return core::AppHandlePtr(handle.lock()); },
        .exit = [this](int code) { exit(code); },
        .restart = [this] { exit(0, true); },
        .updater = make_updater(),
    };
    bridge_ = std::make_unique<PageBridge>(*windows_, std::move(host), std::move(commands));
    app_scheme_ = new AppSchemeHandler(*bridge_, this);
    asset_scheme_ = new AssetSchemeHandler(
        [handle = std::weak_ptr<QtAppHandle>(handle_)]() -> std::optional<std::filesystem::path> {
            auto h = handle.lock();
            if (!h) return std::nullopt;
            auto dir = h->app_data_dir();
            if (!dir) return std::nullopt;
            return *dir / "recordings";
        },
        this);
    profile_->installUrlSchemeHandler(QByteArray(kAppScheme.data(), kAppScheme.size()), app_scheme_);
    profile_->installUrlSchemeHandler(QByteArray(kAssetScheme.data(), kAssetScheme.size()), asset_scheme_);

    windows_->create_all();
}

Shell::~Shell() {
    shortcut_->close();
    tray_.reset();
    // The engine still starts requests that were under way while it lets go
    // of the profile. Without handlers they fail inside the engine and never
    // reach the bridge, whose windows are about to go.
    profile_->removeAllUrlSchemeHandlers();
    // Pages go before the profile they belong to, and the profile before the
    // bridge and the handlers, so its last work meets nothing already gone.
    delete windows_;
    windows_ = nullptr;
    delete profile_;
    profile_ = nullptr;
}

Status Shell::create_tray(std::function<void()> toggle_recording) {
    TrayActions actions{
        .show_main = [this] { show_and_focus(core::kMainWindow); },
        .show_recorder = [this] { show_and_focus(core::kOverlayWindow); },
        .toggle_recording = std::move(toggle_recording),
        .quit = [this] { exit(0); },
    };
    auto tray = Tray::create(std::move(actions));
    if (!tray) return fail(tray.error());
    tray_ = std::move(*tray);
    handle_->set_tray(tray_.get());
    return {};
}

void Shell::show_and_focus(std::string_view label) {
    if (AppWindow* window = windows_->find(label)) window->show_and_focus();
}

void Shell::toggle_overlay() {
    AppWindow* overlay = windows_->find(core::kOverlayWindow);
    if (!overlay) return;
    if (overlay->isVisible())
        overlay->hide();
    else
        overlay->show_and_focus();
}

void Shell::exit(int code, bool restart) {
    restart_ = restart_ || restart;
    QApplication::exit(code);
}

}  // namespace quorvane::shell
