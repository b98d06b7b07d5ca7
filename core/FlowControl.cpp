/*
 * Tracks which connections hold a backlog and which readers wait for its end. Backlogged opens it,
 * MayRead and Took limit reading meanwhile, and the last Cleared resumes the waiting ones.
 */
#include "FlowControl.h"

#include "TCustomWinSocket.h"

#include <QtGlobal>

#include <algorithm>

FlowControl::FlowControl(QObject *parent)
    : QObject(parent)
{
    clock.start();
    // A limit of 10000 gives 500, cut to 250 ms; a limit of 100 gives 5, raised to 10.
    stallCheck.setInterval(std::clamp(StallLimit() / 20, 10, 250));
    connect(&stallCheck, &QTimer::timeout, this, &FlowControl::checkStalls);
}

int FlowControl::StallLimit()
{
    bool ok = false;
    const int set = qEnvironmentVariableIntValue("BRELVANA_STALL_LIMIT_MS", &ok);
    // Unset, unreadable, zero or negative values give the default.
    return ok && set > 0 ? set : StallLimitMs;
}

bool FlowControl::MayRead(TCustomWinSocket *socket)
{
    if (backlogged.isEmpty() || readInBacklog.value(socket) < ReadBudget)
        return true;
    if (!held.contains(socket))
        held.append(socket);
    return false;
}

void FlowControl::Took(TCustomWinSocket *socket, qint64 bytes)
{
    if (!backlogged.isEmpty())
        readInBacklog[socket] += bytes;
}

void FlowControl::Backlogged(TCustomWinSocket *socket)
{
    // The first time stands, so repeated calls do not put off the stall limit.
    if (backlogged.contains(socket))
        return;
    backlogged.insert(socket, clock.elapsed());
    if (!stallCheck.isActive())
        stallCheck.start();
}

void FlowControl::Cleared(TCustomWinSocket *socket)
{
    if (backlogged.remove(socket) && backlogged.isEmpty())
        backlogOver();
}

void FlowControl::Left(TCustomWinSocket *socket)
{
    // Removed before Cleared, which may resume everyone still in held.
    held.removeOne(socket);
    readInBacklog.remove(socket);
    Cleared(socket);
}

void FlowControl::Clear()
{
    backlogged.clear();
    readInBacklog.clear();
    held.clear();
    stallCheck.stop();
}

void FlowControl::checkStalls()
{
    const qint64 now = clock.elapsed();
    const int limit = StallLimit();
    // Collected first, as Drop could change backlogged during the loop.
    QList<TCustomWinSocket *> stalled;
    for (auto i = backlogged.cbegin(); i != backlogged.cend(); ++i)
        if (now - i.value() >= limit)
            stalled.append(i.key());
    // Each gets its "dekonekcija" once it has ended, through the usual way.
    for (TCustomWinSocket *socket : stalled)
        socket->Drop();
}

void FlowControl::backlogOver()
{
    stallCheck.stop();
    readInBacklog.clear();
    // Emptied first, so a socket that must wait again while resuming is not lost.
    const QList<TCustomWinSocket *> waiting = std::exchange(held, {});
    for (TCustomWinSocket *socket : waiting)
        socket->Resume();
}
