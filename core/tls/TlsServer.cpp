#include "core/tls/TlsServer.h"

#include "core/base/PlainAddress.h"

#include "core/net/Descriptors.h"
#include "core/net/PeerBridge.h"
#include "core/net/TCustomWinSocket.h"
#include "core/tls/TlsBridge.h"

#include <QSocketNotifier>
#include <QSslSocket>

#include <cerrno>

#include <malloc.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What is handled in one pass of the loop, so the bridges' hand-overs and
// timers go on during a flood.
constexpr int EventsPerPass = 512;
// After a storm of this many connections, the heap the handshakes grew is
// given back to the system once it is over.
constexpr quint64 TrimAfter = 2048;

QHostAddress peerOf(int fd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return {};
    return PlainAddress::Of(QHostAddress(reinterpret_cast<const sockaddr *>(&address)));
}

}

TlsServer::TlsServer(const QSslConfiguration &configuration, const RelayLimits &limits)
    : configuration(configuration), limits(limits), epoll(::epoll_create1(EPOLL_CLOEXEC))
{
    // Room for a burst while the loop is busy: a real client's SYN lost
    // to a full queue waits a second or more to come again.
    setListenBacklogSize(4096);
    clock.start();
    if (epoll >= 0) {
        said = new QSocketNotifier(epoll, QSocketNotifier::Read, this);
        connect(said, &QSocketNotifier::activated, this, &TlsServer::readable);
    }
    sweeper.setInterval(500);
    connect(&sweeper, &QTimer::timeout, this, &TlsServer::sweep);
    // Out of descriptors the server stops accepting; it goes on once
    // some are free again.
    acceptRetry.setSingleShot(true);
    acceptRetry.setInterval(200);
    connect(&acceptRetry, &QTimer::timeout, this, [this] { resumeAccepting(); });
    connect(this, &QTcpServer::acceptError, this, [this] {
        if (silent.Count() > 0)
            shed(silent.Oldest());
        acceptRetry.start();
    });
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
    for (const Waiting &each : std::as_const(waiting))
        if (!each.socket)
            ::close(each.fd);
    delete said;
    if (epoll >= 0)
        ::close(epoll);
    for (const auto &bridges : bridgeThreads) {
        QObject *host = bridges->host;
        QMetaObject::invokeMethod(host, [host] { delete host; }, Qt::BlockingQueuedConnection);
        bridges->thread.quit();
        bridges->thread.wait();
    }
}

void TlsServer::incomingConnection(qintptr descriptor)
{
    const int fd = int(descriptor);
    const QHostAddress from = peerOf(fd);
    if (epoll < 0 || from.isNull()) {
        ::close(fd);
        return;
    }
    const QHostAddress counted = perAddress.Key(from);
    if (!counted.isNull() && perAddress.Open(counted) >= limits.MaxPerAddress) {
        ::close(fd);
        return;
    }
    // A peer in the room costs three descriptors: never the ones the
    // process keeps for itself. A newcomer is let in at the cost of the
    // one that has kept silent longest.
    if (DescriptorHeadroom(fd, DescriptorReserve, 3) < 3) {
        if (silent.Count() == 0) {
            ::close(fd);
            return;
        }
        shed(silent.Oldest());
    }
    if (silent.CountOf(from) >= SilentPerAddress)
        shed(silent.OldestOf(from));
    else if (silent.Count() >= Silent)
        shed(silent.OldestCrowded());
    const quint64 id = ++lastId;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = id;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        return;
    }
    Waiting &entry = waiting[id];
    entry.fd = fd;
    entry.from = from;
    entry.counted = counted;
    silent.Add(id, from, clock.elapsed());
    if (!counted.isNull())
        perAddress.Hold(counted);
    ++sinceTrim;
    if (!sweeper.isActive())
        sweeper.start();
}

void TlsServer::readable()
{
    epoll_event events[EventsPerPass];
    const int count = ::epoll_wait(epoll, events, EventsPerPass, 0);
    for (int i = 0; i < count; ++i) {
        const quint64 id = events[i].data.u64;
        const auto found = waiting.constFind(id);
        if (found == waiting.cend() || found->socket)
            continue;
        char first = 0;
        const ssize_t got = ::recv(found->fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0)
            startHandshake(id);
        else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            shed(id);
    }
}

void TlsServer::startHandshake(quint64 id)
{
    Waiting &entry = waiting[id];
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, entry.fd, nullptr);
    const qint64 since = silent.Since(id);
    silent.Remove(id);
    const QHostAddress from = entry.from;
    const int fd = entry.fd;
    if (handshakes.CountOf(from) >= PendingPerAddress)
        shed(handshakes.OldestOf(from));
    else if (handshakes.Count() >= Pending)
        shed(handshakes.OldestCrowded());
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        delete socket;
        const Waiting gone = release(id);
        ::close(gone.fd);
        return;
    }
    // The entry again: shedding may have moved it.
    waiting[id].socket = socket;
    handshakeOf.insert(socket, id);
    handshakes.Add(id, from, since);
    // A peer that vanished goes as a plain one would: the relay's end of
    // the pair has no keep-alive of its own.
    TCustomWinSocket::TuneTcp(fd, limits.Probes);
    socket->setSslConfiguration(configuration);
    socket->setReadBufferSize(TCustomWinSocket::ReadPiece);
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { encrypted(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { socketEnded(socket); });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket] { socketEnded(socket); });
    socket->startServerEncryption();
}

TlsServer::Waiting TlsServer::release(quint64 id)
{
    silent.Remove(id);
    handshakes.Remove(id);
    const auto found = waiting.find(id);
    if (found == waiting.end())
        return {};
    const Waiting entry = *found;
    waiting.erase(found);
    if (entry.socket)
        handshakeOf.remove(entry.socket);
    if (!entry.counted.isNull())
        perAddress.Left(entry.counted);
    return entry;
}

void TlsServer::shed(quint64 id)
{
    const Waiting entry = release(id);
    if (entry.socket) {
        disconnect(entry.socket, nullptr, this, nullptr);
        entry.socket->abort();
        entry.socket->deleteLater();
    } else if (entry.fd >= 0) {
        // Closing takes it out of the epoll set too.
        ::close(entry.fd);
    }
}

void TlsServer::socketEnded(QSslSocket *socket)
{
    const auto found = handshakeOf.constFind(socket);
    if (found != handshakeOf.cend())
        shed(*found);
}

void TlsServer::sweep()
{
    const qint64 now = clock.elapsed();
    for (PendingList *queue : {&silent, &handshakes}) {
        while (const quint64 id = queue->Oldest()) {
            if (now - queue->Since(id) < HandshakeTimeoutMs)
                break;
            shed(id);
        }
    }
    // A storm over (few new connections in the last pass, and its
    // handshakes gone): what the handshakes' thread took from the heap goes
    // back, or the relay keeps the storm's peak for good.
    const quint64 lastPass = sinceTrim - sweptAt;
    sweptAt = sinceTrim;
    if (sinceTrim >= TrimAfter && lastPass < TrimAfter / 8 && handshakes.Count() < 16) {
        ::malloc_trim(0);
        sinceTrim = sweptAt = 0;
    }
    if (waiting.isEmpty() && sinceTrim < TrimAfter)
        sweeper.stop();
}

void TlsServer::encrypted(QSslSocket *socket)
{
    // From here on the relay counts it, as any connection.
    const auto found = handshakeOf.constFind(socket);
    if (found == handshakeOf.cend())
        return;
    release(*found);
    disconnect(socket, nullptr, this, nullptr);
    // Not from inside the socket's own signal: it goes on using its
    // notifiers after the signal returns, and they must still be this
    // thread's by then.
    QMetaObject::invokeMethod(this, [this, socket] { handOver(socket); }, Qt::QueuedConnection);
}

void TlsServer::handOver(QSslSocket *socket)
{
    int ends[2] = {-1, -1};
    if (!PeerBridge::MakePair(ends[0], ends[1])) {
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
