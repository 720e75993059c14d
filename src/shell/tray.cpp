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
        // Only the main button's click; the menu opens by itself on the right button.
        if (reason == QSystemTrayIcon::Trigger && actions_.show_main) actions_.show_main();
    });
    // The XEmbed icon reports a click on the press; a click counts on the release.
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
    if (mouse->button() != Qt::LeftButton) return false;
    if (type == QEvent::MouseButtonPress) {
        left_pressed_ = true;
        return true;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool inside = widget && widget->rect().contains(mouse->position().toPoint());
    if (std::exchange(left_pressed_, false) && inside && actions_.show_main) actions_.show_main();
    return true;
}

void Tray::set_recording_text(const QString& text) { toggle_recording_->setText(text); }

}  // namespace quorvane::shell
