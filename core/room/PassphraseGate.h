#pragma once

#include "core/base/LineSink.h"
#include "core/base/Pacing.h"
#include "core/base/RelayLimits.h"
#include "core/room/TryLedger.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

class ChatRoom;
class RoomPeer;

// Keeps newcomers outside the room until they give the passphrase: a
// connection that has not given it receives nothing of the room, and what
// it says reaches nobody. Tries are counted as they come, per address (so
// that coming back does not start the count again), per network (so that
// many addresses of one network do not start it either) and across the
// room. Past an address's or a network's free tries, each try waits before
// it is judged, twice as long at each repeat; an address's tries are
// judged one after another; while the room as a whole takes more tries
// than RoomRate a second, every try waits and none is free. A connection
// is not read while its try waits, and the right passphrase waits as long
// as a wrong one.
class PassphraseGate : public QObject
{
    Q_OBJECT

public:
    static constexpr int FreeTries = 3;
    static constexpr int NetworkFreeTries = 10;
    // The first wait, doubled at each further try up to MostWaits times it.
    static constexpr int SlowTryMs = 10000;
    static constexpr int MostWaits = 60;
    // Tries a second the whole room takes without waiting, after a burst.
    static constexpr int RoomRate = 10;
    static constexpr int RoomBurst = 20;
    // A connection outside that gives no passphrase for this long (since it
    // came, or since its last try) is let go.
    static constexpr int SilentMs = 120000;
    // An address's (a network's) tries are forgotten this long after the
    // last one; no more of them than this are remembered at once, the
    // least tried making room first.
    static constexpr qint64 ForgetMs = 15 * 60 * 1000;
    static constexpr int MostAddresses = 4096;
    static constexpr int MostNetworks = 4096;

    // What the try after wrong counted ones waits, free past free ones,
    // the first of them firstMs.
    static qint64 WaitAfter(int wrong, int free, qint64 firstMs = SlowTryMs);
    // Where tries are counted: an address (an IPv4-mapped one as IPv4,
    // no scope), and its network, the /24 of IPv4 or the /64 of IPv6.
    static QString AddressOf(const QHostAddress &from);
    static QString NetworkOf(const QHostAddress &from);

    // digest: Digest of the passphrase; the room encodes the answers.
    PassphraseGate(const QByteArray &digest, const RelayLimits &limits, const ChatRoom *room, QObject *parent);

    static QByteArray Digest(const QByteArray &passphrase);

    // A newcomer waits outside, told once what it needs to say.
    void Arrived(RoomPeer *socket, const QHostAddress &from);
    bool Outside(const RoomPeer *socket) const { return outside.contains(const_cast<RoomPeer *>(socket)); }
    // What it sent, pushed as its session reads it: only a passphrase
    // counts; Admitted once it is right, and whatever else it sent after
    // it is the room's. A read waits while its try is not judged yet.
    qint64 ReadBegins(RoomPeer *socket);
    LineSink::Answer Push(RoomPeer *socket, const QString &line, LineSplitter::Piece piece);
    // The old format: each read is one message.
    LineSink::Answer TextRoom(RoomPeer *socket, qint64 &most);
    LineSink::Answer PushText(RoomPeer *socket, QString text);
    // It went before it was let in.
    void Left(RoomPeer *socket);

signals:
    void Logged(const QString &line);
    void Admitted(RoomPeer *socket);
    // A try that waited has been judged wrong: what it sent next is read.
    void Judged(RoomPeer *socket);

private:
    struct Waiter
    {
        QString Address;
        QString Network;
        Pacing Pace;
        QDeadlineTimer Silent;
        // A try held back, and when it is judged.
        QByteArray Held;
        bool Holding = false;
        QDeadlineTimer Judged;
    };
    enum class Why { Address, Network, Room };
    // One try: judged at once (0), or held back while its address has
    // failed too often: how long it, and all the connection says, waits.
    qint64 attempt(RoomPeer *socket, Waiter &waiter, const QString &given);
    void judge(RoomPeer *socket, Waiter &waiter);
    void answer(RoomPeer *socket, const QString &text);
    // How long a try that comes now waits, and why; it is counted.
    qint64 delay(const Waiter &waiter, qint64 now, Why &why);
    void sweep();

    const QByteArray digest;
    const RelayLimits limits;
    const ChatRoom *room;
    QHash<RoomPeer *, Waiter> outside;
    TryLedger addresses{MostAddresses, ForgetMs};
    TryLedger networks{MostNetworks, ForgetMs};
    // Tries across the room: a bucket that drains at RoomRate a second.
    double roomLevel = 0;
    qint64 roomAt = 0;
    QTimer sweeper;
};
