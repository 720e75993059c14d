#include "app_main.hpp"

#include <QApplication>
#include <QIcon>

#include <unistd.h>

#include <format>
#include <vector>

#include "api/launch.hpp"
#include "app/exit_hook.hpp"
#include "app/startup.hpp"
#include "commands/program_table.hpp"
#include "commands/tray_toggle.hpp"
#include "logging/log.hpp"
#include "platform/detached_process.hpp"
#include "platform/http_client.hpp"
#include "platform/running_executable.hpp"
#include "summarization/binary.hpp"
#include "shell/app_identity.hpp"
#include "shell/qt_app_handle.hpp"
#include "shell/quit_signals.hpp"
#include "shell/shell.hpp"
#include "shell/url_schemes.hpp"
#include "shell/window_set.hpp"

// The shell's resources live in a static library; the linker keeps them only
// when something names them.
static void init_shell_resources() { Q_INIT_RESOURCE(shell); }

namespace quorvane::shell {

namespace {

constexpr std::string_view kTarget = "quorvane_lib";

// Chromium switches, added to those the environment gives. Every window shows
// a page of the program's one origin, so one renderer process serves them all
// instead of one each. Chromium refuses to run as root with its sandbox, and
// software rendering is the only kind a root session on a virtual display has.
void prepare_web_engine() {
    std::vector<const char*> wanted{"--process-per-site"};
    if (::geteuid() == 0) wanted.insert(wanted.end(), {"--no-sandbox", "--disable-gpu"});
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const char* flag : wanted)
        if (!flags.contains(flag)) flags += QByteArray(flags.isEmpty() ? "" : " ") + flag;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// The set-up routine: runs once, after the windows exist and before the event
// loop handles anything. Its failures end the program with their fixed texts.
// The tray is built as the state is registered: after it, before the window choice.
std::shared_ptr<AppState> setup_app(Shell& shell) {
    const std::shared_ptr<QtAppHandle>& handle = shell.handle();
    const core::AppHandlePtr app = handle;
    auto state = app::run_startup(app, api::api_control(), [&](std::shared_ptr<AppState> started) {
        handle->set_state(std::move(started));
        if (auto tray = shell.create_tray([app] { commands::spawn_tray_toggle_task(app); }); !tray)
            app::end_program({std::format("Failed to load tray icon: {}", tray.error().text())});
    });
    if (!state) app::end_program(state.error());
    shell.windows().release_visibility();
    return *state;
}

// End-to-end tests serve downloads from a loopback HTTPS server with a generated
// certificate authority, the server program's archive among them. Both overrides
// only ever apply to loopback addresses, so they cannot change whom the program
// trusts or what it fetches on the network.
void trust_test_loopback_authority() {
    const QByteArray ca = qgetenv("QV_TEST_LOOPBACK_CA");
    if (!ca.isEmpty()) platform::testing::trust_loopback_authority(std::filesystem::path(ca.toStdString()));
    const QByteArray archives = qgetenv("QV_TEST_LLAMA_SERVER_BASE_URL");
    if (!archives.isEmpty() && !summarization::testing::use_loopback_archive_source(archives.toStdString()))
        logging::warn(kTarget, "QV_TEST_LLAMA_SERVER_BASE_URL ignored: not an https loopback address ending in \"/\"");
}

}  // namespace

int app_main(int argc, char** argv) {
    // Read before anything can update the program file: a restart starts the
    // file at this path, the newly installed program after an update.
    (void)platform::running_executable();
    init_shell_resources();
    prepare_web_engine();
    trust_test_loopback_authority();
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
        QuitSignals quit_signals;
        Shell shell(commands::dispatch_command);
        std::shared_ptr<AppState> state = setup_app(shell);
        // The exit hook: once, when the event loop ends.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [state] { app::run_exit_hook(*state); });
        code = QApplication::exec();
        restart = shell.restart_requested();
    }
    if (restart) {
        std::vector<std::string> args;
        for (const QString& arg : QApplication::arguments().mid(1)) args.push_back(arg.toStdString());
        const auto& program = platform::running_executable();
        auto started = program ? platform::start_detached(program->string(), args) : Status(fail(program.error()));
        if (!started) logging::error(kTarget, "Failed to restart: {}", started.error().text());
    }
    return code;
}

}  // namespace quorvane::shell
