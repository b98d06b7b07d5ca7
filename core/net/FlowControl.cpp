#include "core/net/FlowControl.h"

#include "core/base/RelayLimits.h"
#include "core/net/TCustomWinSocket.h"
#include "core/net/TServerWinSocket.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

FlowControl::FlowControl(const TServerWinSocket *connections, qint64 budget, QObject *parent)
    : QObject(parent), connections(connections), budget(budget)
{
    stallCheck.setInterval(std::clamp(StallLimit() / 20, 10, 250));
    connect(&stallCheck, &QTimer::timeout, this, &FlowControl::checkStalls);
    retry.setSingleShot(true);
    retry.setInterval(5);
    connect(&retry, &QTimer::timeout, this, &FlowControl::resumeHeld);
}

int FlowControl::StallLimit()
{
    bool ok = false;
    const int set = qEnvironmentVariableIntValue("BRELVANA_STALL_LIMIT_MS", &ok);
    return ok && set > 0 ? set : StallLimitMs;
}

qint64 FlowControl::Now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 FlowControl::Allowance(const TCustomWinSocket *sender) const
{
    // Outside a backlog every queue is under HighWater.
    qint64 fullest = HighWater;
    for (auto i = backlogged.cbegin(); i != backlogged.cend(); ++i)
        fullest = std::max(fullest, i.key()->Unsent());
    qint64 allowance = TCustomWinSocket::SendCap - NoticeRoom - fullest;
    if (InBacklog())
        allowance = std::min(allowance, ReadBudget - producedInBacklog.value(const_cast<TCustomWinSocket *>(sender)));
    return allowance;
}

bool FlowControl::MayRead(TCustomWinSocket *socket)
{
    if (!InBacklog() || (Allowance(socket) > 0 && MemoryLeft() > 0))
        return true;
    Hold(socket);
    return false;
}

void FlowControl::Produced(TCustomWinSocket *sender, qint64 bytes)
{
    if (InBacklog() && bytes > 0)
        producedInBacklog[sender] += bytes;
}

void FlowControl::Hold(TCustomWinSocket *sender)
{
    if (!held.contains(sender))
        held.append(sender);
    if (!InBacklog() && !retry.isActive())
        retry.start();
}

void FlowControl::Queued(qint64 delta)
{
    total += delta;
    // Not here: this runs inside a send loop.
    if (NearBudget())
        shedPass.Ask();
    if (!overBudget && total > budget / 2) {
        overBudget = true;
        if (!stallCheck.isActive())
            stallCheck.start();
    } else if (overBudget && total < budget / 4) {
        overBudget = false;
        if (backlogged.isEmpty())
            backlogOver();
    }
}

void FlowControl::Backlogged(TCustomWinSocket *socket)
{
    if (backlogged.contains(socket))
        return;
    const qint64 now = Now();
    backlogged.insert(socket, {now, now, socket->Written()});
    if (!stallCheck.isActive())
        stallCheck.start();
}

void FlowControl::Cleared(TCustomWinSocket *socket)
{
    if (backlogged.remove(socket) && !InBacklog())
        backlogOver();
}

void FlowControl::Left(TCustomWinSocket *socket)
{
    held.removeOne(socket);
    producedInBacklog.remove(socket);
    Cleared(socket);
}

void FlowControl::Clear()
{
    backlogged.clear();
    producedInBacklog.clear();
    held.clear();
    overBudget = false;
    stallCheck.stop();
    retry.stop();
}

void FlowControl::checkStalls()
{
    const qint64 now = Now();
    const int limit = StallLimit();
    // How fast each backlogged connection takes its output; the others keep
    // up, as if infinitely fast.
    std::vector<double> rates;
    rates.reserve(size_t(backlogged.size()));
    for (auto i = backlogged.cbegin(); i != backlogged.cend(); ++i) {
        const qint64 span = std::max<qint64>(1, now - i->windowStart);
        rates.push_back(double(i.key()->Written() - i->writtenAtWindowStart) / double(span));
    }
    std::sort(rates.begin(), rates.end());
    const size_t middle = size_t(connections->ActiveConnections()) / 2;
    const double median = middle < rates.size() ? rates[middle] : std::numeric_limits<double>::infinity();

    QList<TCustomWinSocket *> stalled;
    for (auto i = backlogged.begin(); i != backlogged.end(); ++i) {
        if (now - i->windowStart < limit)
            continue;
        const qint64 drained = i.key()->Written() - i->writtenAtWindowStart;
        const double rate = double(drained) / double(now - i->windowStart);
        if (drained < DeadDrain || rate < median / 2)
            stalled.append(i.key());
        i->windowStart = now;
        i->writtenAtWindowStart = i.key()->Written();
    }
    // Each gets its "dekonekcija" once it has ended, through the usual way.
    for (TCustomWinSocket *socket : stalled)
        socket->Drop();
}

void FlowControl::shedOverBudget()
{
    // The fullest queues first, of connections that took nothing lately
    // and hold more than half their share; down to half the budget, since
    // everyone is told of each that goes.
    const qint64 now = Now();
    const int count = connections->ActiveConnections();
    const qint64 share = budget / std::max(1, count);
    QList<TCustomWinSocket *> idle;
    for (int i = 0; i < count; ++i) {
        TCustomWinSocket *c = connections->Connections[i];
        if (c->Connected() && c->Held() > share / 2 && now - c->LastWrite() >= IdleMs)
            idle.append(c);
    }
    std::sort(idle.begin(), idle.end(), [](const TCustomWinSocket *a, const TCustomWinSocket *b) {
        return a->Held() > b->Held();
    });
    qint64 left = total;
    for (TCustomWinSocket *c : idle) {
        if (left <= budget / 2)
            break;
        left -= c->Held();
        c->Drop();
    }
}

void FlowControl::backlogOver()
{
    stallCheck.stop();
    producedInBacklog.clear();
    resumeHeld();
}

void FlowControl::resumeHeld()
{
    const QList<TCustomWinSocket *> waiting = std::exchange(held, {});
    for (TCustomWinSocket *socket : waiting)
        socket->Resume();
}
