#include "tray.hpp"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <utility>
#include <QMenu>
#include <QSystemTrayIcon>

namespace quorvane::shell {

Result<std::unique_ptr<Tray>> Tray::create(TrayActions actions) {
    QImage image(QStringLiteral(":/quorvane/icons/tray.png"));
    if (image.isNull()) return fail(AppError::general("the carried PNG image does not decode"));
    std::unique_ptr<Tray> tray(new Tray(std::move(actions)));
    tray->icon_->setIcon(QIcon(QPixmap::fromImage(image.convertToFormat(QImage::Format_RGBA8888))));
    tray->icon_->show();
    return tray;
}

Tray::Tray(TrayActions actions) : actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
    auto add = [this](const char* id, const QString& text, const std::function<void()>& action) {
        QAction* item = menu_->addAction(text);
        item->setObjectName(QString::fromLatin1(id));
        connect(item, &QAction::triggered, this, [action] {
            if (action) action();
        });
        return item;
    };
    add("show_recorder", QStringLiteral("Show Recorder"), actions_.show_recorder);
    add("show_main", QStringLiteral("Show Window"), actions_.show_main);
    toggle_recording_ = add("toggle_recording", QStringLiteral("Start Recording"), actions_.toggle_recording);
    add("quit", QStringLiteral("Quit Quorvane"), actions_.quit);

    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only the main button's click; the menu opens from the event filter.
        if (reason == QSystemTrayIcon::Trigger && actions_.show_main) actions_.show_main();
    });
    // The XEmbed icon acts on the press; here a click counts on the release.
    // For the menu that matters beyond taste: opened on the press, a busy
    // program could handle the press and its release in one go, and the
    // release, meant for the icon, closed the menu the moment it showed.
    qApp->installEventFilter(this);
}

Tray::~Tray() {
    qApp->removeEventFilter(this);
    if (icon_) icon_->hide();
}

bool Tray::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if ((type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) ||
        watched->objectName() != QLatin1String("QSystemTrayIconSys"))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const auto button = mouse->button();
    if (button != Qt::LeftButton && button != Qt::RightButton) return false;
    if (type == QEvent::MouseButtonPress) {
        pressed_ = button;
        return true;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool inside = widget && widget->rect().contains(mouse->position().toPoint());
    if (std::exchange(pressed_, Qt::NoButton) != button || !inside) return true;
    if (button == Qt::RightButton) menu_->popup(mouse->globalPosition().toPoint());
    else if (actions_.show_main) actions_.show_main();
    return true;
}

void Tray::set_recording_text(const QString& text) { toggle_recording_->setText(text); }

}  // namespace quorvane::shell
