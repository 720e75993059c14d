#include "app_window.hpp"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "logging/log.hpp"
#include "shell/app_page.hpp"
#include "shell/url_schemes.hpp"
#include "json.hpp"

#include <format>
#include <utility>

namespace quorvane::shell {

namespace {

constexpr std::string_view kTarget = "quorvane_lib::shell";
constexpr int kMaxPagesAfterCrash = 3;

QString js_string(std::string_view text) { return QString::fromStdString(json_text(Json(std::string(text)))); }

// The bridge script with this window's values filled in.
QString bridge_script(std::string_view label, const QByteArray& token) {
    QFile file(QStringLiteral(":/quorvane/bridge_host.js"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString source = QString::fromUtf8(file.readAll());
    source.replace(QLatin1String("__QV_ORIGIN__"), js_string(kAppOrigin));
    source.replace(QLatin1String("__QV_LABEL__"), js_string(label));
    source.replace(QLatin1String("__QV_TOKEN__"), js_string(token.toStdString()));
    source.replace(QLatin1String("__QV_BRIDGE_PATH__"), js_string(kBridgePath));
    source.replace(QLatin1String("__QV_TOKEN_HEADER__"), js_string(kWindowTokenHeader));
    source.replace(QLatin1String("__QV_ASSET_ORIGIN__"), js_string(kAssetOrigin));
    return source;
}

}  // namespace

AppWindow::AppWindow(const WindowSpec& spec, QWebEngineProfile* profile, QByteArray token)
    : profile_(profile), spec_(spec), token_(std::move(token)) {
    Qt::WindowFlags flags = Qt::Window;
    if (!spec.frame) flags |= Qt::FramelessWindowHint;
    if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (!spec.shadow) flags |= Qt::NoDropShadowWindowHint;
    setWindowFlags(flags);
    setWindowTitle(QString::fromUtf8(spec.title.data(), static_cast<qsizetype>(spec.title.size())));
    // Lets window managers (and tests) tell the windows apart.
    setWindowRole(QString::fromUtf8(spec.label.data(), static_cast<qsizetype>(spec.label.size())));
    // The pages paint their own background.
    setAttribute(Qt::WA_TranslucentBackground);
    // Main and the overlay only hide on close; the others are gone for the rest of the run.
    if (spec.label != core::kMainWindow) setAttribute(Qt::WA_DeleteOnClose);

    if (spec.resizable) {
        resize(spec.size.width, spec.size.height);
        if (spec.minimum) setMinimumSize(spec.minimum->width, spec.minimum->height);
    } else {
        setFixedSize(spec.size.width, spec.size.height);
    }
    if (spec.centred) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.x() + (area.width() - spec.size.width) / 2, area.y() + (area.height() - spec.size.height) / 2);
        }
    }

    setContextMenuPolicy(Qt::NoContextMenu);
    make_page();
}

void AppWindow::load_page() {
    if (std::exchange(page_requested_, true)) return;
    request_page();
}

void AppWindow::request_page() { setUrl(QUrl(QString::fromStdString(std::format("{}/{}", kAppOrigin, spec_.page)))); }

void AppWindow::make_page() {
    auto* page = new AppPage(profile_, this);
    page->setBackgroundColor(Qt::transparent);
    QWebEngineScript script;
    script.setName(QStringLiteral("quorvane-bridge"));
    script.setSourceCode(bridge_script(spec_.label, token_));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
    // One renderer process serves every window; when it dies, each window
    // takes a new page (a page loaded again in the new process would lack
    // its bridge). A page whose renderer keeps dying is not made for ever.
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this, page](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                if (status == QWebEnginePage::NormalTerminationStatus || page != this->page()) return;
                if (pages_after_crash_ >= kMaxPagesAfterCrash) {
                    logging::error(kTarget, "The renderer of the {} window ended again (status {}, code {}); it stays blank",
                                   spec_.label, static_cast<int>(status), code);
                    return;
                }
                ++pages_after_crash_;
                logging::error(kTarget, "The renderer of the {} window ended (status {}, code {}); loading its page again",
                               spec_.label, static_cast<int>(status), code);
                // Not from inside the engine's own notification.
                QTimer::singleShot(0, this, [this, page] {
                    if (page != this->page()) return;
                    make_page();
                    request_page();
                    page->deleteLater();
                });
            });
    setPage(page);
}

void AppWindow::show_and_focus() {
    show();
    raise();
    activateWindow();
    if (held_) wanted_focus_ = true;
}

void AppWindow::setVisible(bool visible) {
    if (!held_) {
        QWebEngineView::setVisible(visible);
        return;
    }
    wanted_visible_ = visible;
    if (!visible) wanted_focus_ = false;
    Q_EMIT visibilityChanged(visible);
}

void AppWindow::release_visibility() {
    if (!std::exchange(held_, false) || !wanted_visible_) return;
    if (wanted_focus_) show_and_focus();
    else show();
}

void AppWindow::run_in_page(const QString& script) {
    // Only the app's own pages take part in the bridge.
    if (!is_app_url(page()->url())) return;
    page()->runJavaScript(script, QWebEngineScript::MainWorld);
}

void AppWindow::deliver_event(const std::string& event_json, const std::string& payload_json) {
    run_in_page(QStringLiteral("window.__QUORVANE__&&window.__QUORVANE__.__deliver(%1,%2)")
                    .arg(QString::fromStdString(event_json), QString::fromStdString(payload_json)));
}

void AppWindow::destroy_window() {
    destroying_ = true;
    close();
}

void AppWindow::set_content_size(int width, int height) {
    const QSize before = size();
    const QPoint at = pos();
    if (spec_.resizable)
        resize(width, height);
    else
        setFixedSize(width, height);
    // A centred window that its page fits to new content keeps its centre
    // (wherever the user has put it) instead of growing down and right.
    if (spec_.centred) move(at + QPoint((before.width() - width) / 2, (before.height() - height) / 2));
}

void AppWindow::closeEvent(QCloseEvent* event) {
    if (destroying_) {
        if (spec_.label == core::kMainWindow) {
            event->ignore();
            hide();
            destroying_ = false;
            return;
        }
        event->accept();
        return;
    }
    // Main only hides. So does the overlay: were it gone, the tray's "Show Recorder"
    // and the shortcut would have nothing left to show for the rest of the run.
    if (spec_.label == core::kMainWindow || spec_.label == core::kOverlayWindow) {
        event->ignore();
        hide();
        return;
    }
    if (close_intercepted_) {
        event->ignore();
        run_in_page(QStringLiteral("window.__QUORVANE__&&window.__QUORVANE__.__closeRequested()"));
        return;
    }
    event->accept();
}

void AppWindow::showEvent(QShowEvent* event) {
    load_page();
    QWebEngineView::showEvent(event);
    Q_EMIT visibilityChanged(isVisible());
}

void AppWindow::hideEvent(QHideEvent* event) {
    QWebEngineView::hideEvent(event);
    // A minimised window still counts as visible.
    Q_EMIT visibilityChanged(isVisible());
}

}  // namespace quorvane::shell
