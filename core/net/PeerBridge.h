#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QPointer>

class QLocalSocket;
class QSslSocket;
class QTcpSocket;

// A peer's socket on one side, the relay on the other, over one end of a
// socket pair whose other end the relay takes in as any connection. Each
// kind (TLS, WebSocket) supplies its codec: what goes from the relay to
// the peer, what from the peer to the relay, and how the peer is told the
// end. The bridge holds no more than a window of each way: a peer that
// does not read leaves the pair unread, so the relay sees a slow reader;
// one that floods is not read while the pair is full, so the relay's
// pacing reaches back to it. It goes once both sides have closed.
class PeerBridge : public QObject
{
    Q_OBJECT

public:
    // Past this much not yet sent to the peer, the pair is not read; under
    // the low mark it is again.
    static constexpr qint64 HighWater = 256 * 1024;
    static constexpr qint64 LowWater = 64 * 1024;
    // Past this much of the peer's not yet taken by the relay, the peer is
    // not read.
    static constexpr qint64 InputHigh = 256 * 1024;
    // How often a pair left unread is looked at for its end.
    static constexpr int PairCheckMs = 200;

    // A socket pair, both ends non-blocking and closed on exec: one for a
    // bridge, one for the relay; false when none can be had.
    static bool MakePair(int &bridgeEnd, int &relayEnd);

protected:
    // Takes the peer (made its child).
    PeerBridge(QTcpSocket *peer, QObject *parent);

    // Takes the bridge's end of the pair; false (the end closed, no pair)
    // when it cannot.
    bool attachPair(int end);
    // What the peer has not been sent yet, encryption included.
    qint64 unsentToPeer() const;

    // The codec: the relay's lines to the peer, the peer's to the relay.
    virtual void fromRelay() = 0;
    virtual void fromPeer() = 0;
    // The relay let go: the peer is told, its way.
    virtual void closePeer() = 0;
    // The peer took enough of what it was sent: more of its own may be
    // read again.
    virtual void peerDrained() {}
    // The peer is gone.
    virtual void peerEnded() {}

    void peerWritten();
    void relayWritten();
    void relayGone();
    void peerGone();
    void finishIfDone();
    // While the pair is not read, its end would go unnoticed: the relay
    // lets go of a reader that stalls, and so must the bridge.
    void watchUnreadPair(bool unread);
    void timerEvent(QTimerEvent *event) override;

    QPointer<QTcpSocket> peer;
    QLocalSocket *pair = nullptr;
    bool relayClosed = false;
    bool peerClosed = false;

private:
    void checkRelayGone();

    // The peer, when it is encrypted.
    QSslSocket *secure = nullptr;
    // A timer of the object's own, not a QTimer: a bridge per peer.
    QBasicTimer unreadPair;
};
