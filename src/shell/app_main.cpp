#include "app_main.hpp"

#include <QApplication>
#include <QTimer>

#include "logging/log.hpp"

namespace quorvane::shell {

int app_main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvane");
    logging::info("quorvane_lib", "Quorvane {} starting", QV_VERSION);
    if (qEnvironmentVariableIsSet("QUORVANE_EXIT_AFTER_START")) QTimer::singleShot(0, &app, &QApplication::quit);
    return app.exec();
}

}  // namespace quorvane::shell
