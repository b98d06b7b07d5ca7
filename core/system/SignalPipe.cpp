/*
 * Carries a signal from its handler into the Qt event loop. The handler writes a byte to the
 * socket stored under the signal's number; the notifier on the other end wakes the loop, empties
 * the socket and runs the action. Signals given in one call share a socket pair, and several that
 * come before the loop gets to them can end in a single action.
 */
#include "core/system/SignalPipe.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The write end of each watched signal's socket pair, by signal number.
int writeEnd[NSIG];
bool watched[NSIG];

void onSignal(int number)
{
    // Only async-signal-safe work here.
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(writeEnd[number], &byte, 1);
}

}

bool WatchSignals(std::initializer_list<int> numbers, QObject *context, std::function<void()> action)
{
    for (const int number : numbers)
        if (number <= 0 || number >= NSIG || watched[number])
            return false;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return false;
    auto *notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, context ? context : notifier,
                     [readEnd = pair[0], action = std::move(action)] {
                         char bytes[16];
                         while (::read(readEnd, bytes, sizeof bytes) > 0) {
                         }
                         action();
                     });
    struct sigaction handler = {};
    handler.sa_handler = onSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    // The write end is stored before sigaction, because the signal may arrive as soon as the
    // handler is in place.
    for (const int number : numbers) {
        writeEnd[number] = pair[1];
        watched[number] = true;
        sigaction(number, &handler, nullptr);
    }
    return true;
}
