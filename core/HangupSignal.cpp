/*
 * Carries SIGHUP from the signal handler into the Qt event loop through a socket pair, where
 * ordinary code may run. It needs an existing QCoreApplication.
 */
#include "HangupSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int hangupPipe[2] = {-1, -1};

void onHangup(int)
{
    // Only async-signal-safe work here; the loop does the rest.
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(hangupPipe[1], &byte, 1);
}

}

bool OnHangupSignal(QObject *context, std::function<void()> action)
{
    // Only one action can be installed for the process.
    if (hangupPipe[0] >= 0)
        return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, hangupPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(hangupPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, context, [action = std::move(action)] {
        // Emptied before acting, so several signals that came close together cause one action.
        char bytes[16];
        while (::read(hangupPipe[0], bytes, sizeof bytes) > 0) {
        }
        action();
    });
    // Installed last, when the pair is ready for writing.
    struct sigaction handler = {};
    handler.sa_handler = onHangup;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &handler, nullptr);
    return true;
}
