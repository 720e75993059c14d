#include "gui_thread.hpp"

#include <QCoreApplication>
#include <QThread>

namespace quorvane::shell {

bool on_gui_thread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void run_on_gui(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    if (QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace quorvane::shell
