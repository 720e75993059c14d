#include "app_main.hpp"

#include <QApplication>
#include <QIcon>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

#include "logging/log.hpp"
#include "shell/app_identity.hpp"
#include "shell/qt_app_handle.hpp"
#include "shell/shell.hpp"
#include "shell/url_schemes.hpp"

// The shell's resources live in a static library; the linker keeps them only
// when something names them.
static void init_shell_resources() { Q_INIT_RESOURCE(shell); }

namespace quorvane::shell {

namespace {

constexpr std::string_view kTarget = "quorvane_lib";

// Chromium refuses to run as root with its sandbox, and software rendering is
// the only kind a root session on a virtual display has.
void prepare_web_engine_for_root() {
    if (::geteuid() != 0) return;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const char* flag : {"--no-sandbox", "--disable-gpu"})
        if (!flags.contains(flag)) flags += QByteArray(flags.isEmpty() ? "" : " ") + flag;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// The set-up routine: runs once, after the windows exist and before the event
// loop handles anything.
Status setup_app(Shell& shell) {
    if (auto tray = shell.create_tray([] {}); !tray) return tray;
    const std::string key = "CmdOrCtrl+Shift+R";
    if (auto registered = shell.handle()->register_global_shortcut(key); !registered)
        logging::warn(kTarget, "Failed to register global shortcut: {}", registered.error().text());
    return {};
}

}  // namespace

int app_main(int argc, char** argv) {
    init_shell_resources();
    prepare_web_engine_for_root();
    register_url_schemes();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kProductName.data(), kProductName.size()));
    QApplication::setApplicationVersion(QString::fromUtf8(kProductVersion.data(), kProductVersion.size()));
    QApplication::setDesktopFileName(QString::fromUtf8(kAppIdentifier.data(), kAppIdentifier.size()));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvane/icons/app.png")));
    // The tray keeps the program alive while its windows are hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    int code = 0;
    bool restart = false;
    {
        Shell shell(nullptr);
        if (auto ready = setup_app(shell); !ready) {
            logging::error(kTarget, "Failed to setup app: {}", ready.error().text());
            return 1;
        }
        if (qEnvironmentVariableIsSet("QUORVANE_EXIT_AFTER_START")) QTimer::singleShot(0, &app, &QApplication::quit);
        code = QApplication::exec();
        restart = shell.restart_requested();
    }
    if (restart) QProcess::startDetached(QApplication::applicationFilePath(), QApplication::arguments().mid(1));
    return code;
}

}  // namespace quorvane::shell
