/*
 * Hands a function to the application object's thread.
 */
#include "gui_thread.hpp"

#include <QCoreApplication>
#include <QThread>

namespace quorvane::shell {

void run_on_gui(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    if (QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // Queued, so the caller returns before fn has run.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace quorvane::shell
