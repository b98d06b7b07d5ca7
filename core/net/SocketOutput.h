#pragma once

#include "core/base/NextPass.h"
#include "core/base/RoomPeer.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>
#include <vector>

class QSocketNotifier;
class QSslSocket;
class QTcpSocket;

// What one connection has to send. Pieces up to SmallPiece are copied into
// the queue's own tail; larger ones are shared with every connection that
// queues the same bytes, and counted as this one's share. What a pass of
// the message loop queues goes out at the start of the next one, in one
// sendmsg per connection, for as long as the kernel takes it; the rest
// waits for the socket to be writable. Once Qt holds some of the output (a
// write failed, the connection is closing), everything follows it there,
// in order. A TLS connection's output all goes through Qt, which encrypts
// it.
class SocketOutput : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 PieceOverhead = RoomPeer::PieceOverhead;
    static constexpr qsizetype SmallPiece = RoomPeer::SmallPiece;

    enum class State {
        // Nothing queued here (Qt may still hold some).
        Empty,
        // Queued; goes out on the next pass.
        Queued,
        // The kernel took what it could; the rest goes when it is writable.
        Blocked,
    };

    // onChange: told whenever what it holds changed (queued, written or
    // dropped), so its connection can pass it on to the back-pressure. A
    // plain call to its one owner, not a signal: it runs for every piece
    // queued, many times a pass.
    SocketOutput(QTcpSocket *tcp, QObject *parent, std::function<void()> onChange);
    ~SocketOutput() override;

    State Now() const { return state; }
    // Queues the bytes (the caller checks that the connection is open and
    // under its cap); sharedBy connections queue the same bytes.
    void Queue(const QByteArray &text, int sharedBy);
    // Writes what is queued, as far as the kernel takes it.
    void Flush();
    // Before a graceful close: the rest is left to Qt, which sends it before
    // closing.
    void FlushBeforeClose();
    // Forgets everything queued: the descriptor is gone or going.
    void Discard();
    // Writes out every connection that queued something in this pass.
    static void FlushAll();

    // Accepted and not yet handed to the kernel, with what its pieces cost.
    qint64 Unsent() const;
    // The memory it takes: its share of the queue, and Qt's copies.
    qint64 Held() const;
    // Its share of the queue alone.
    qint64 Queued() const { return held; }
    // Bytes handed to the kernel since the stream began, and when last.
    qint64 Written() const { return written; }
    qint64 LastWrite() const { return lastWrite; }

private:
    void consume(qint64 bytes);
    void handOver();
    // Off the list of the next pass, if it is there.
    void unlist();
    bool encrypted() const;

    QTcpSocket *const tcp;
    QSslSocket *const tls;
    const std::function<void()> changed;
    State state = State::Empty;
    QList<QByteArray> queued;
    // What each queued piece holds of memory, its share when shared.
    QList<qint64> shares;
    qint64 held = 0;
    qint64 queuedBytes = 0;
    // Of queued.first(), already written.
    qsizetype queuedOffset = 0;
    // Whether queued.last() is this connection's own copy, to add to.
    bool ownTail = false;
    qint64 written = 0;
    qint64 lastWrite = 0;
    QSocketNotifier *writable = nullptr;
};
