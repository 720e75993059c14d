#pragma once
// The notification-area icon: a left click shows the main window; the menu,
// on a right click only, holds four items. Both act on the button's release.
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "error.hpp"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quorvane::shell {

struct TrayActions {
    std::function<void()> show_main;
    std::function<void()> show_recorder;
    std::function<void()> toggle_recording;
    std::function<void()> quit;
};

class Tray : public QObject {
    Q_OBJECT
public:
    // Fails when the carried icon image does not decode.
    static Result<std::unique_ptr<Tray>> create(TrayActions actions);
    ~Tray() override;

    // "Start Recording" or "Stop Recording".
    void set_recording_text(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit Tray(TrayActions actions);

    TrayActions actions_;
    std::unique_ptr<QMenu> menu_;
    QAction* toggle_recording_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr;
    Qt::MouseButton pressed_ = Qt::NoButton;  // the button whose press the icon took
};

}  // namespace quorvane::shell
