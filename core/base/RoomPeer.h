#pragma once

#include "protocol/LineSplitter.h"
#include "core/base/LineSink.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <limits>

// What the room needs of one connection. The connection decodes its own
// bytes and cuts them into lines; the room takes them, sends to it, paces
// it and holds it back while the others' queues are full. Without
// back-pressure a connection may say anything at once.
class QObject;

class RoomPeer
{
public:
    // What a queued piece costs beside its bytes (its place in the queue,
    // its header); pieces up to SmallPiece are copied into the queue's own
    // tail instead of shared, so a storm of notices costs their bytes only.
    static constexpr qint64 PieceOverhead = 32;
    static constexpr qsizetype SmallPiece = 64;

    virtual ~RoomPeer() = default;

    // The connection number, the same until the connection has ended.
    virtual quint32 Handle() const = 0;
    // Reads what it received and pushes it into sink, line by line, the
    // line its pace or the budget held back last time first; holds itself
    // back as the sink answers.
    virtual void PushLines(LineSink &sink) = 0;
    // Takes what it received into lines, unless lines of the last read
    // still wait to be taken (for the passphrase gate, which takes them).
    virtual void ReadLines() = 0;
    // The next of those lines; false when none is left. piece: whether it
    // is a piece of a line too long to wait for its end (LineSplitter).
    virtual bool NextLine(QString &line, LineSplitter::Piece &piece) = 0;
    // The rest of the line it gave cut is dropped, up to its line end.
    virtual void DropRestOfLine() = 0;
    // Once it has gone: the line it left unfinished, if any (none when a
    // line of its waited behind its pace: what came after is not said).
    virtual QString Unfinished() = 0;
    // The old wire format: what it received, decoded, at most most bytes
    // (its own read size, if that is less).
    virtual QString ReadText(qint64 most) = 0;
    // Queues bytes for it; sharedBy connections queue the same bytes.
    virtual int SendText(const QByteArray &bytes, int sharedBy = 1) = 0;
    // Reads nothing for ms milliseconds: it has said enough for now.
    virtual void HoldFor(qint64 ms) = 0;

    // What its lines may add to every queue now, and to all that is held.
    virtual qint64 Allowance() const { return std::numeric_limits<qint64>::max(); }
    virtual qint64 MemoryLeft() const { return std::numeric_limits<qint64>::max(); }
    virtual bool InBacklog() const { return false; }
    // Its next line did not fit: it reads again once there is room.
    virtual void WaitForRoom() {}
    // Its lines of one read added this much to every queue.
    virtual void Produced(qint64) {}
    // Everything held for all connections nears what they may hold.
    virtual bool NearBudget() const { return false; }

    // Where it came from (a browser's address, for the page's peers).
    virtual QHostAddress Origin() const { return {}; }
    // The object that goes when it goes: what is set to happen to it later
    // is tied to it (none: nothing is).
    virtual QObject *Lifetime() { return nullptr; }
    // Still open, and not being let go.
    virtual bool Connected() const { return true; }
    // Whether it sent what has not been read yet (here or in the kernel);
    // what of it is here, taken from the kernel.
    virtual bool InputWaiting() const { return false; }
    virtual qint64 Unread() const { return 0; }
    // The port of its connection's other end (a bridge's, for a peer
    // that comes through one).
    virtual quint16 RemotePort() const { return 0; }
    // Its output: accepted and not yet written (with what its pieces
    // cost), and written since it began.
    virtual qint64 Unsent() const { return 0; }
    virtual qint64 Written() const { return 0; }
    // Lets it go once what is queued is sent; at once, from the next pass.
    virtual void Close() {}
    virtual void Drop() {}

    // How the room sends its lines here: kept lines with their numbers,
    // once the peer asked to catch up; and held back, in order, while its
    // history is still to come.
    bool NumberedLines = false;
    bool HistoryPending = false;
};
