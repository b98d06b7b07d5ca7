#include "core/tls/TlsBridge.h"

#include "core/net/TCustomWinSocket.h"

#include <QLocalSocket>
#include <QSslSocket>

#include <poll.h>
#include <unistd.h>

TlsBridge::TlsBridge(QSslSocket *socket, int pairEnd, QObject *parent)
    : QObject(parent), peer(socket)
{
    peer->setParent(this);
    unreadPair.setInterval(PairCheckMs);
    connect(&unreadPair, &QTimer::timeout, this, &TlsBridge::checkRelayGone);
    pair = new QLocalSocket(this);
    if (!pair->setSocketDescriptor(pairEnd)) {
        ::close(pairEnd);
        delete pair;
        pair = nullptr;
        peer->abort();
        deleteLater();
        return;
    }
    // Unread lines wait in the kernel, where the relay sees them as a slow
    // reader's; unread input waits in the peer's TCP window.
    pair->setReadBufferSize(TCustomWinSocket::ReadPiece);
    peer->setReadBufferSize(TCustomWinSocket::ReadPiece);
    connect(pair, &QLocalSocket::readyRead, this, &TlsBridge::fromRelay);
    connect(pair, &QLocalSocket::bytesWritten, this, &TlsBridge::relayWritten);
    connect(pair, &QLocalSocket::disconnected, this, &TlsBridge::relayGone);
    connect(peer, &QSslSocket::readyRead, this, &TlsBridge::fromPeer);
    connect(peer, &QSslSocket::encryptedBytesWritten, this, &TlsBridge::peerWritten);
    connect(peer, &QSslSocket::disconnected, this, &TlsBridge::peerGone);
    connect(peer, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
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
    while (relayClosed || peer->bytesToWrite() + peer->encryptedBytesToWrite() < HighWater) {
        const QByteArray bytes = pair->read(TCustomWinSocket::ReadPiece);
        if (bytes.isEmpty()) {
            unreadPair.stop();
            return;
        }
        peer->write(bytes);
    }
    if (!unreadPair.isActive())
        unreadPair.start();
}

void TlsBridge::checkRelayGone()
{
    pollfd end{int(pair->socketDescriptor()), POLLRDHUP, 0};
    if (::poll(&end, 1, 0) <= 0 || !(end.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return;
    // What the relay left unsent is for a peer it gave up on.
    unreadPair.stop();
    relayClosed = peerClosed = true;
    peer->abort();
    deleteLater();
}

void TlsBridge::peerWritten()
{
    if (peer->bytesToWrite() + peer->encryptedBytesToWrite() < LowWater)
        fromRelay();
}

void TlsBridge::fromPeer()
{
    if (relayClosed)
        return;
    while (peerClosed || pair->bytesToWrite() < InputHigh) {
        const QByteArray bytes = peer->read(TCustomWinSocket::ReadPiece);
        if (bytes.isEmpty())
            break;
        pair->write(bytes);
    }
}

void TlsBridge::relayWritten()
{
    if (pair->bytesToWrite() < InputHigh / 4)
        fromPeer();
}

void TlsBridge::relayGone()
{
    if (relayClosed)
        return;
    relayClosed = true;
    // The last lines (a refusal, say) go out before the close.
    fromRelay();
    if (!peerClosed)
        peer->disconnectFromHost();
    finishIfDone();
}

void TlsBridge::peerGone()
{
    if (peerClosed)
        return;
    peerClosed = true;
    // What it said is still handed on before the relay sees the end.
    fromPeer();
    if (!relayClosed)
        pair->disconnectFromServer();
    finishIfDone();
}

void TlsBridge::finishIfDone()
{
    if (peerClosed && relayClosed)
        deleteLater();
}
