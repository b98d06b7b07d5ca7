/*
 * Passes SIGHUP to WatchSignals and returns its result unchanged.
 */
#include "core/system/HangupSignal.h"

#include "core/system/SignalPipe.h"

#include <csignal>

bool OnHangupSignal(QObject *context, std::function<void()> action)
{
    return WatchSignals({SIGHUP}, context, std::move(action));
}
