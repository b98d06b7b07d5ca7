#pragma once

#include <QObject>
#include <QTimer>

class QLocalSocket;
class QSslSocket;

// One TLS peer in the room. The relay has the other end of a socket pair,
// as for any connection; the bridge decrypts into the pair and encrypts
// what comes out of it. It holds no more than a window of each way: a peer
// that does not read leaves the pair unread, so the relay sees a slow
// reader; one that floods is not read while the pair is full, so the
// relay's pacing reaches back to it.
class TlsBridge : public QObject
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

    // Takes the peer, encrypted, and the bridge's end of the pair; when the
    // pair cannot be taken, closes both and goes.
    TlsBridge(QSslSocket *peer, int pairEnd, QObject *parent);

private:
    void fromRelay();
    void fromPeer();
    void peerWritten();
    void relayWritten();
    void relayGone();
    void peerGone();
    void finishIfDone();
    void checkRelayGone();

    QSslSocket *peer;
    QLocalSocket *pair = nullptr;
    bool relayClosed = false;
    bool peerClosed = false;
    // While the pair is not read, its end would go unnoticed: the relay
    // lets go of a reader that stalls, and so must the bridge.
    QTimer unreadPair;
};
