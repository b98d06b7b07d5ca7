/*
 * Passes the ticks of an inner QTimer to OnTimer, once a second at first.
 */
#include "core/base/TTimer.h"

#include "core/base/Fire.h"

TTimer::TTimer(QObject *parent)
    : QObject(parent)
{
    timer.setInterval(1000);
    connect(&timer, &QTimer::timeout, this, [this] { Fire(OnTimer, this); });
    timer.start();
}

void TTimer::SetInterval(int milliseconds)
{
    // On a running timer this starts the wait afresh.
    timer.setInterval(milliseconds);
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled)
        timer.start();
    else
        timer.stop();
}
