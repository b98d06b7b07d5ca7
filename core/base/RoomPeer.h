#pragma once

#include "protocol/LineSplitter.h"
#include "core/base/LineSink.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// What the room needs of one connection. The connection decodes its own
// bytes, cuts them into lines and pushes them, as its pace and the others'
// queues let it; the room sends to it. Without back-pressure a connection
// may say anything at once.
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
    // Queues bytes for it; sharedBy connections queue the same bytes.
    virtual int SendText(const QByteArray &bytes, int sharedBy = 1) = 0;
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
