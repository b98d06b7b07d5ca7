#include "TlsServer.h"

#include "Descriptors.h"
#include "TCustomWinSocket.h"
#include "TlsBridge.h"

#include <QSslSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

TlsServer::TlsServer(const QSslConfiguration &configuration, const RelayLimits &limits)
    : configuration(configuration), limits(limits)
{
    setListenBacklogSize(1024);
    // The relay's thread and this one take two cores; the bridges the rest,
    // up to four.
    const int count = qBound(1, QThread::idealThreadCount() - 2, 4);
    for (int i = 0; i < count; ++i) {
        auto bridges = std::make_unique<BridgeThread>();
        bridges->thread.setObjectName(QStringLiteral("tls-%1").arg(i));
        bridges->host = new QObject;
        bridges->host->moveToThread(&bridges->thread);
        bridges->thread.start();
        bridgeThreads.push_back(std::move(bridges));
    }
}

TlsServer::~TlsServer()
{
    for (const auto &bridges : bridgeThreads) {
        QObject *host = bridges->host;
        QMetaObject::invokeMethod(host, [host] { delete host; }, Qt::BlockingQueuedConnection);
        bridges->thread.quit();
        bridges->thread.wait();
    }
}

QHostAddress TlsServer::key(const QHostAddress &address) const
{
    if (limits.MaxPerAddress <= 0 || (address.isLoopback() && !limits.LimitLoopback))
        return {};
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

void TlsServer::incomingConnection(qintptr descriptor)
{
    const int fd = int(descriptor);
    // A peer in the room costs three descriptors: never the ones the
    // process keeps for itself.
    if (DescriptorHeadroom(fd, DescriptorReserve, 3) < 3) {
        ::close(fd);
        return;
    }
    if (handshaking.size() >= Pending)
        drop(byAge.begin()->second);
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(fd);
        delete socket;
        return;
    }
    const QHostAddress counted = key(socket->peerAddress());
    if (!counted.isNull() && perAddress.value(counted) >= limits.MaxPerAddress) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A peer that vanished goes as a plain one would: the relay's end of
    // the pair has no keep-alive of its own.
    TCustomWinSocket::TuneTcp(fd);
    const quint64 id = ++lastHandshake;
    handshaking.insert(socket, {counted, id});
    byAge.emplace(id, socket);
    if (!counted.isNull())
        ++perAddress[counted];
    socket->setSslConfiguration(configuration);
    socket->setReadBufferSize(TCustomWinSocket::ReadPiece);
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { encrypted(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket] { drop(socket); });
    // On this thread, whichever the socket is on by then; the socket only
    // as a key, and only while that handshake is under way.
    QTimer::singleShot(HandshakeTimeoutMs, this, [this, socket, id] {
        const auto found = handshaking.constFind(socket);
        if (found != handshaking.cend() && found->id == id)
            drop(socket);
    });
    socket->startServerEncryption();
}

bool TlsServer::release(QSslSocket *socket)
{
    const auto found = handshaking.constFind(socket);
    if (found == handshaking.cend())
        return false;
    if (!found->counted.isNull() && --perAddress[found->counted] <= 0)
        perAddress.remove(found->counted);
    byAge.erase(found->id);
    handshaking.erase(found);
    disconnect(socket, nullptr, this, nullptr);
    return true;
}

void TlsServer::drop(QSslSocket *socket)
{
    if (!release(socket))
        return;
    socket->abort();
    socket->deleteLater();
}

void TlsServer::encrypted(QSslSocket *socket)
{
    // From here on the relay counts it, as any connection.
    if (!release(socket))
        return;
    // Not from inside the socket's own signal: it goes on using its
    // notifiers after the signal returns, and they must still be this
    // thread's by then.
    QMetaObject::invokeMethod(this, [this, socket] { handOver(socket); }, Qt::QueuedConnection);
}

void TlsServer::handOver(QSslSocket *socket)
{
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    const QHostAddress from = socket->peerAddress();
    // Its bridge on the next of the bridges' threads; should it fail, the
    // relay sees its end close at once.
    BridgeThread &bridges = *bridgeThreads[nextThread++ % bridgeThreads.size()];
    socket->setParent(nullptr);
    socket->moveToThread(&bridges.thread);
    QObject *host = bridges.host;
    const int end = ends[0];
    QMetaObject::invokeMethod(host, [socket, end, host] { new TlsBridge(socket, end, host); });
    emit Joined(ends[1], from);
}
