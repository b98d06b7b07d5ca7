#pragma once

#include "core/base/RelayLimits.h"

#include <QtGlobal>

// How fast one connection may speak: token buckets for its lines, its
// renames and the bytes it makes the server send. What a connection may
// not say yet waits unread, in order, until its tokens come back.
class Pacing
{
public:
    explicit Pacing(const RelayLimits &limits, qint64 nowMs);

    // Whether a line (a rename) may be taken now.
    bool MayTakeLine(qint64 nowMs);
    bool MayRename(qint64 nowMs);
    // It was taken, and made the server send this many bytes in all.
    void TookLine(qint64 sent);
    void Renamed();
    // Milliseconds until the next line, or the next rename, may be taken.
    qint64 LineWait() const;
    qint64 RenameWait() const;

private:
    struct Bucket
    {
        double tokens = 0;
        double capacity = 0;
        double perMs = 0;  // 0: never runs out
        void refill(qint64 elapsedMs);
        qint64 wait(double need) const;
    };
    void refill(qint64 nowMs);

    Bucket lines;
    Bucket renames;
    Bucket bytes;
    qint64 last = 0;
};
