#include "core/net/PeerBridge.h"

#include "core/net/TCustomWinSocket.h"

#include <QLocalSocket>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimerEvent>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

bool PeerBridge::MakePair(int &bridgeEnd, int &relayEnd)
{
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    bridgeEnd = ends[0];
    relayEnd = ends[1];
    return true;
}

PeerBridge::PeerBridge(QTcpSocket *socket, QObject *parent)
    : QObject(parent), peer(socket), secure(qobject_cast<QSslSocket *>(socket))
{
    peer->setParent(this);
    // Unread input waits in the peer's TCP window.
    peer->setReadBufferSize(TCustomWinSocket::ReadPiece);
}

bool PeerBridge::attachPair(int end)
{
    pair = new QLocalSocket(this);
    if (!pair->setSocketDescriptor(end)) {
        ::close(end);
        delete pair;
        pair = nullptr;
        return false;
    }
    // Unread lines wait in the kernel, where the relay sees them as a slow
    // reader's, not here.
    pair->setReadBufferSize(TCustomWinSocket::ReadPiece);
    connect(pair, &QLocalSocket::readyRead, this, &PeerBridge::fromRelay);
    connect(pair, &QLocalSocket::bytesWritten, this, &PeerBridge::relayWritten);
    connect(pair, &QLocalSocket::disconnected, this, &PeerBridge::relayGone);
    return true;
}

qint64 PeerBridge::unsentToPeer() const
{
    if (!peer)
        return 0;
    return peer->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
}

void PeerBridge::watchUnreadPair(bool unread)
{
    if (!unread)
        unreadPair.stop();
    else if (!unreadPair.isActive())
        unreadPair.start(PairCheckMs, this);
}

void PeerBridge::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == unreadPair.timerId())
        checkRelayGone();
    else
        QObject::timerEvent(event);
}

void PeerBridge::checkRelayGone()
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

void PeerBridge::peerWritten()
{
    if (unsentToPeer() >= LowWater)
        return;
    fromRelay();
    peerDrained();
}

void PeerBridge::relayWritten()
{
    if (pair->bytesToWrite() < InputHigh / 4)
        fromPeer();
}

void PeerBridge::relayGone()
{
    if (relayClosed)
        return;
    relayClosed = true;
    // The last lines (a refusal, say) go out before the close.
    fromRelay();
    closePeer();
    finishIfDone();
}

void PeerBridge::peerGone()
{
    if (peerClosed)
        return;
    peerClosed = true;
    // What it said is still handed on before the relay sees the end.
    fromPeer();
    peerEnded();
    if (pair && !relayClosed)
        pair->disconnectFromServer();
    else
        relayClosed = true;
    finishIfDone();
}

void PeerBridge::finishIfDone()
{
    if (peerClosed && relayClosed)
        deleteLater();
}
