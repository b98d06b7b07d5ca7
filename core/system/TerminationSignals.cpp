/*
 * Hands both signals to one WatchSignals call, without a context object.
 */
#include "core/system/TerminationSignals.h"

#include "core/system/SignalPipe.h"

#include <csignal>

bool OnTerminationSignal(std::function<void()> action)
{
    return WatchSignals({SIGINT, SIGTERM}, nullptr, std::move(action));
}
