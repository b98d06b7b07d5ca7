#pragma once

#include "protocol/LineSplitter.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <limits>

class Pacing;
class RoomPeer;

// Where a session pushes what its peer said, one line at a time: the
// relay, which hands each to the passphrase gate or the room. The sink
// says what became of a line; one it did not take stays with the session,
// which pushes it first the next time.
class LineSink
{
public:
    // What the lines of one read may add to the others' queues: each
    // queue's room and all that may still be held, as the session's flow
    // had them when the read began; whether a queue is backed up, asked
    // when it matters (the read's first lines may have filled one); and
    // what its lines added so far.
    struct Budget
    {
        qint64 Allowance = std::numeric_limits<qint64>::max();
        qint64 Memory = std::numeric_limits<qint64>::max();
        std::function<bool()> Backlog;
        qint64 Produced = 0;

        bool InBacklog() const { return Backlog && Backlog(); }
    };

    // What became of a line.
    struct Answer
    {
        enum class Verdict {
            // Taken: the session charges its pace and goes on.
            Taken,
            // Its pace lets nothing out for WaitMs: it reads nothing till then.
            Wait,
            // The others' queues are full: it reads again once there is room.
            NoRoom,
        };
        Verdict Is = Verdict::Taken;
        qint64 WaitMs = 0;
        // What a taken line costs its pace: a line that made the server
        // send Cost bytes (unless it is free), a rename.
        bool Charged = false;
        qint64 Cost = 0;
        bool Rename = false;
        // The rest of the line it was a cut piece of is dropped unread.
        bool DropRest = false;
        // Taken, but the session reads no more now, for WaitMs if given.
        bool Stop = false;

        static Answer Took(qint64 cost)
        {
            Answer a;
            a.Charged = true;
            a.Cost = cost;
            return a;
        }
        static Answer Wait(qint64 ms)
        {
            Answer a;
            a.Is = Verdict::Wait;
            a.WaitMs = ms;
            return a;
        }
        static Answer NoRoom()
        {
            Answer a;
            a.Is = Verdict::NoRoom;
            return a;
        }
    };

    virtual ~LineSink() = default;

    // The old wire format: a read is one text, not lines.
    virtual bool WholeReads() const = 0;
    // A read of from begins, before its input is taken in: how long it
    // must wait before it reads at all (0: it reads now).
    virtual qint64 ReadBegins(RoomPeer *from) = 0;
    // A line, with where it stands in the line it was sent as; pace is the
    // session's, budget its read's (the sink adds what the line produced).
    virtual Answer Push(RoomPeer *from, const QString &line, LineSplitter::Piece piece, Pacing &pace,
                        Budget &budget) = 0;
    // The old format: whether a text may come now, and at most how long
    // (most); then the text itself.
    virtual Answer TextRoom(RoomPeer *from, Pacing &pace, const Budget &budget, qint64 &most) = 0;
    virtual Answer PushText(RoomPeer *from, const QString &text, Budget &budget) = 0;
    // The read is over: what its lines made goes out, together.
    virtual void ReadDone(RoomPeer *from) = 0;
};
