#pragma once

#include "core/net/PeerBridge.h"

class QSslSocket;

// One TLS peer in the room: the bridge decrypts into the pair and encrypts
// what comes out of it.
class TlsBridge : public PeerBridge
{
    Q_OBJECT

public:
    // Takes the peer, encrypted, and the bridge's end of the pair; when the
    // pair cannot be taken, closes both and goes.
    TlsBridge(QSslSocket *peer, int pairEnd, QObject *parent);

private:
    void fromRelay() override;
    void fromPeer() override;
    void closePeer() override;
};
