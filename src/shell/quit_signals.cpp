/*
 * Turns termination signals into a normal exit of the event loop. The handler writes a byte to one
 * end of a socket pair; the other end wakes the notifier, whose slot calls exit. The descriptors
 * are shared by the whole process, so only one QuitSignals may live at a time.
 */
#include "quit_signals.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "logging/log.hpp"

namespace quorvane::shell {

namespace {

// The handler may only write to a descriptor; the event loop reads the other end.
int g_signal_fds[2] = {-1, -1};

void on_signal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] auto written = ::write(g_signal_fds[0], &byte, 1);
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signal_fds) != 0) {
        logging::warn("quorvane_lib::shell", "Termination signals will end the program without its exit hook");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_signal_fds[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [] {
        char byte = 0;
        // Emptied fully, or the notifier would fire again; the non-blocking read ends the loop.
        while (::read(g_signal_fds[1], &byte, 1) == 1) {
        }
        logging::info("quorvane_lib", "Termination signal received; quitting");
        // exit(), not quit(): quit() would ask the windows, and main only hides.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Installed last, once the pair and its reader exist.
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    // Default actions come back before the descriptors close, so no later signal writes to a
    // closed one.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
    notifier_.reset();
    for (int& fd : g_signal_fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace quorvane::shell
