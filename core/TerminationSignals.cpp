/*
 * Carries SIGINT and SIGTERM into Qt's event loop: the handler writes one byte to a socket pair,
 * and a notifier on the other end runs the action as ordinary code.
 */
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // Only async-signal-safe work here; the loop does the rest.
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}

bool OnTerminationSignal(std::function<void()> action)
{
    if (signalPipe[0] >= 0)
        return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [action = std::move(action)] {
        char bytes[16];
        // The socket is non-blocking, so this ends once it is empty; signals still waiting
        // together run the action once.
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        action();
    });
    // Handlers go in last, when the descriptor they write to exists.
    struct sigaction handler = {};
    handler.sa_handler = onSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    sigaction(SIGINT, &handler, nullptr);
    sigaction(SIGTERM, &handler, nullptr);
    return true;
}
