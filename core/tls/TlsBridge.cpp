/*
 * Moves bytes both ways between an encrypted socket and a local socket pair. Each direction reads
 * in pieces and pauses once the side it writes to has too much unsent, so a slow reader does not
 * make the buffers grow without limit.
 */
#include "core/tls/TlsBridge.h"

#include "core/net/TCustomWinSocket.h"

#include <QLocalSocket>
#include <QSslSocket>

TlsBridge::TlsBridge(QSslSocket *socket, int pairEnd, QObject *parent)
    : PeerBridge(socket, parent)
{
    if (!attachPair(pairEnd)) {
        peer->abort();
        deleteLater();
        return;
    }
    connect(socket, &QSslSocket::readyRead, this, &TlsBridge::fromPeer);
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &TlsBridge::peerWritten);
    connect(socket, &QSslSocket::disconnected, this, &TlsBridge::peerGone);
    connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A close comes as disconnected too; anything else ends it here.
        if (error != QAbstractSocket::RemoteHostClosedError && peer->state() == QAbstractSocket::ConnectedState)
            peer->abort();
        peerGone();
    });
    // What came with the handshake.
    if (peer->bytesAvailable() > 0)
        fromPeer();
}

void TlsBridge::fromRelay()
{
    if (peerClosed)
        return;
    // Once the relay has closed, the limit no longer applies and the pair is read until it is
    // empty.
    while (relayClosed || unsentToPeer() < HighWater) {
        const QByteArray bytes = pair->read(TCustomWinSocket::ReadPiece);
        if (bytes.isEmpty()) {
            watchUnreadPair(false);
            return;
        }
        peer->write(bytes);
    }
    watchUnreadPair(true);
}

void TlsBridge::fromPeer()
{
    if (relayClosed)
        return;
    // The same holds here once the peer is gone: its remaining bytes all go into the pair.
    while (peerClosed || pair->bytesToWrite() < InputHigh) {
        const QByteArray bytes = peer->read(TCustomWinSocket::ReadPiece);
        if (bytes.isEmpty())
            break;
        pair->write(bytes);
    }
}

void TlsBridge::closePeer()
{
    // disconnectFromHost lets bytes already written go out first, where abort would discard them.
    if (!peerClosed)
        peer->disconnectFromHost();
}
