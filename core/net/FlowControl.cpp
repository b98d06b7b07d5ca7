/*
 * Slows senders and drops receivers so that unsent output doesn't outgrow a memory budget. Queues
 * report through Joined(), Queued(), Backlogged(), Cleared() and Left(); during a backlog
 * MayRead() holds senders that have used up their allowance, and a timer drops receivers that
 * stall. When the backlog ends, backlogOver() resets the senders' counts and resumes the held
 * ones.
 */
#include "core/net/FlowControl.h"

#include "core/base/RelayLimits.h"
#include "core/base/SteadyClock.h"
#include "core/net/FlowQueue.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

FlowControl::FlowControl(qint64 budget, int stallLimitMs, QObject *parent)
    : QObject(parent), budget(budget), stallLimit(stallLimitMs > 0 ? stallLimitMs : StallLimitMs)
{
    // A twentieth of the limit, kept within 10 to 250 ms: 1000 gives 50, 10000 gives 250.
    stallCheck.setInterval(std::clamp(StallLimit() / 20, 10, 250));
    connect(&stallCheck, &QTimer::timeout, this, &FlowControl::checkStalls);
    retry.setSingleShot(true);
    retry.setInterval(5);
    connect(&retry, &QTimer::timeout, this, &FlowControl::resumeHeld);
}

qint64 FlowControl::Now()
{
    return SteadyClock::Now();
}

qint64 FlowControl::Allowance(const FlowQueue *sender) const
{
    // Outside a backlog every queue is under HighWater.
    qint64 fullest = HighWater;
    for (auto i = backlogged.cbegin(); i != backlogged.cend(); ++i)
        fullest = std::max(fullest, i.key()->Unsent());
    qint64 allowance = FlowQueue::SendCap - NoticeRoom - fullest;
    // ReadBudget covers the whole backlog, not one read; Produced() adds up what the sender has
    // used of it.
    if (InBacklog())
        allowance = std::min(allowance, ReadBudget - producedInBacklog.value(const_cast<FlowQueue *>(sender)));
    return allowance;
}

bool FlowControl::MayRead(FlowQueue *socket)
{
    if (!InBacklog() || (Allowance(socket) > 0 && MemoryLeft() > 0))
        return true;
    Hold(socket);
    return false;
}

void FlowControl::Produced(FlowQueue *sender, qint64 bytes)
{
    if (InBacklog() && bytes > 0)
        producedInBacklog[sender] += bytes;
}

void FlowControl::Hold(FlowQueue *sender)
{
    if (!held.contains(sender))
        held.append(sender);
    // The end of a backlog resumes the held ones; outside a backlog no such end comes, so the
    // timer does it.
    if (!InBacklog() && !retry.isActive())
        retry.start();
}

void FlowControl::Queued(qint64 delta)
{
    total += delta;
    // Not here: this runs inside a send loop.
    if (NearBudget())
        shedPass.Ask();
    // Two marks keep the state from flickering: with a budget of 100 it turns on above 50 and off
    // only below 25.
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

void FlowControl::Backlogged(FlowQueue *socket)
{
    if (backlogged.contains(socket))
        return;
    const qint64 now = Now();
    backlogged.insert(socket, {now, now, socket->Written()});
    if (!stallCheck.isActive())
        stallCheck.start();
}

void FlowControl::Cleared(FlowQueue *socket)
{
    if (backlogged.remove(socket) && !InBacklog())
        backlogOver();
}

void FlowControl::Joined(FlowQueue *socket)
{
    queues.append(socket);
}

void FlowControl::Left(FlowQueue *socket)
{
    queues.removeOne(socket);
    held.removeOne(socket);
    producedInBacklog.remove(socket);
    // Comes last, since it may end the backlog and resume everything in held, where this socket
    // must no longer be.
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
    const int limit = stallLimit;
    // How fast each backlogged connection takes its output; the others keep
    // up, as if infinitely fast.
    std::vector<double> rates;
    rates.reserve(size_t(backlogged.size()));
    for (auto i = backlogged.cbegin(); i != backlogged.cend(); ++i) {
        const qint64 span = std::max<qint64>(1, now - i->windowStart);
        rates.push_back(double(i.key()->Written() - i->writtenAtWindowStart) / double(span));
    }
    std::sort(rates.begin(), rates.end());
    const size_t middle = size_t(queues.size()) / 2;
    // Of 10 queues with 3 backlogged, the middle index 5 lies past the rates, so the median is
    // infinite and each of the 3 with a full window is dropped. Of 4 queues with backlogged rates
    // 1, 10 and 40, the median is 40 and those below 20 go.
    const double median = middle < rates.size() ? rates[middle] : std::numeric_limits<double>::infinity();

    // Collected first, because a Drop() inside the loop could reach Cleared() and change
    // backlogged under the iterator.
    QList<FlowQueue *> stalled;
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
    for (FlowQueue *socket : stalled)
        socket->Drop();
}

void FlowControl::shedOverBudget()
{
    // The fullest queues first, of connections that took nothing lately
    // and hold more than half their share; down to half the budget, since
    // everyone is told of each that goes.
    const qint64 now = Now();
    const qint64 share = budget / std::max<qsizetype>(1, queues.size());
    QList<FlowQueue *> idle;
    for (FlowQueue *c : std::as_const(queues)) {
        if (c->Connected() && c->Held() > share / 2 && now - c->LastWrite() >= IdleMs)
            idle.append(c);
    }
    std::sort(idle.begin(), idle.end(), [](const FlowQueue *a, const FlowQueue *b) {
        return a->Held() > b->Held();
    });
    // A tally of its own, so it doesn't depend on when total falls: with a budget of 100 and 90
    // queued, dropping 30 leaves 60, and dropping 20 more leaves 40, which ends the loop.
    qint64 left = total;
    for (FlowQueue *c : idle) {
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
    // Emptied before the loop, so a sender that is held again while resuming goes into the new
    // list.
    const QList<FlowQueue *> waiting = std::exchange(held, {});
    for (FlowQueue *socket : waiting)
        socket->Resume();
}
