#pragma once

#include "core/base/NextPass.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

class FlowQueue;

// Back-pressure among the connections of one server. Every connection's
// queue is counted as it really is (prefixes, line ends, notices and what
// each queued piece costs), and so is everything all of them hold.
//
// When a connection's unsent output passes HighWater, or all of them
// together pass half the budget, a backlog begins; it lasts until every
// connection is back under LowWater and the total under a quarter of the
// budget. A read may only add to every queue what its Allowance says: never
// past the cap of the fullest queue nor the budget, and during a backlog
// at most ReadBudget per connection, so a flood fills its sender's TCP
// window instead of the readers' queues, while a chat line now and then
// still goes through.
//
// A connection that holds a backlog for the stall limit is dropped when it
// took (nearly) nothing in that time, or much less than most others did:
// a reader slower than the others, not every reader of a link the whole
// room shares. Near the budget, the fullest queues of connections that
// have taken nothing lately go at once.
class FlowControl : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 HighWater = 1024 * 1024;
    static constexpr qint64 LowWater = 128 * 1024;
    static constexpr qint64 ReadBudget = 64 * 1024;
    // Kept free under the cap for joins and leaves, which are never held.
    static constexpr qint64 NoticeRoom = 512 * 1024;
    static constexpr int StallLimitMs = 10000;
    // What a reader must at least take in a stall limit to count as reading.
    static constexpr qint64 DeadDrain = 4 * 1024;
    // Past the budget, a connection that took nothing for this long may go.
    static constexpr int IdleMs = 500;

    // budget: what all queues together may hold; stallLimitMs: how long a
    // backlog a slow reader may hold.
    FlowControl(qint64 budget, int stallLimitMs, QObject *parent);

    int StallLimit() const { return stallLimit; }
    // Monotonic milliseconds, the clock of pacing and stalls.
    static qint64 Now();

    // Whether socket may take its next piece now; if not, it is resumed
    // once there is room again.
    bool MayRead(FlowQueue *socket);
    // What sender's lines may add to each queue now.
    qint64 Allowance(const FlowQueue *sender) const;
    // What they may add to everything held.
    qint64 MemoryLeft() const { return budget - total; }
    // sender's lines added this much to each queue.
    void Produced(FlowQueue *sender, qint64 bytes);
    // sender has lines that would not fit: resumed once there is room.
    void Hold(FlowQueue *sender);

    // What a connection holds changed by delta.
    void Queued(qint64 delta);
    // Its unsent output passed HighWater, or fell under LowWater.
    void Backlogged(FlowQueue *socket);
    void Cleared(FlowQueue *socket);
    // A connection takes part from now on; it has ended or been taken away.
    void Joined(FlowQueue *socket);
    void Left(FlowQueue *socket);
    void Clear();

    bool InBacklog() const { return !backlogged.isEmpty() || overBudget; }
    // Everything held is within a quarter of the budget: the fullest idle
    // queues go.
    bool NearBudget() const { return total > budget / 4 * 3; }

private:
    struct Backlog
    {
        qint64 since = 0;
        // The window its progress is measured over.
        qint64 windowStart = 0;
        qint64 writtenAtWindowStart = 0;
    };
    void checkStalls();
    void shedOverBudget();
    void backlogOver();
    void resumeHeld();

    // Every connection taking part, in the order they came.
    QList<FlowQueue *> queues;
    const qint64 budget;
    const int stallLimit;
    qint64 total = 0;
    bool overBudget = false;
    NextPass shedPass{this, [this] {
        if (NearBudget())
            shedOverBudget();
    }};
    QHash<FlowQueue *, Backlog> backlogged;
    QHash<FlowQueue *, qint64> producedInBacklog;
    QList<FlowQueue *> held;
    QTimer stallCheck;
    // Held outside a backlog (a line bigger than the room left): try again
    // shortly, once the queues had a pass to drain.
    QTimer retry;
};
