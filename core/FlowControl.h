#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

class TCustomWinSocket;

// Back-pressure among the connections of one server. When a connection's
// unsent output passes HighWater, a backlog begins; it lasts until every
// connection is back under LowWater. During a backlog each connection may
// read ReadBudget bytes; one that has read that much waits until the
// backlog is over, so a flood fills its sender's TCP window instead of the
// readers' queues, while a chat line now and then still goes through.
// A connection that holds a backlog for StallLimit is not reading: it is
// dropped.
class FlowControl : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 HighWater = 1024 * 1024;
    static constexpr qint64 LowWater = 128 * 1024;
    static constexpr qint64 ReadBudget = 64 * 1024;
    static constexpr int StallLimitMs = 10000;

    explicit FlowControl(QObject *parent);

    // StallLimitMs, or BRELVANA_STALL_LIMIT_MS when set (tests).
    static int StallLimit();

    // Whether socket may take its next piece now; if not, it is resumed
    // once the backlog is over.
    bool MayRead(TCustomWinSocket *socket);
    void Took(TCustomWinSocket *socket, qint64 bytes);
    // Its unsent output passed HighWater, or fell under LowWater.
    void Backlogged(TCustomWinSocket *socket);
    void Cleared(TCustomWinSocket *socket);
    // It has ended or been taken away.
    void Left(TCustomWinSocket *socket);
    void Clear();

    bool InBacklog() const { return !backlogged.isEmpty(); }

private:
    void checkStalls();
    void backlogOver();

    QElapsedTimer clock;
    // Since when (clock's milliseconds) each one has held the backlog.
    QHash<TCustomWinSocket *, qint64> backlogged;
    QHash<TCustomWinSocket *, qint64> readInBacklog;
    QList<TCustomWinSocket *> held;
    QTimer stallCheck;
};
