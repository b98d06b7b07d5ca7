#include "core/net/TServerSocket.h"

#include "core/net/Descriptors.h"
#include "core/base/Exception.h"
#include "core/net/SocketMessages.h"
#include "protocol/CodePage.h"
#include "protocol/RelayLine.h"
#include "core/net/TCustomWinSocket.h"
#include "core/net/TServerWinSocket.h"

#include <QTcpSocket>

#include <utility>

TServerSocket::TServerSocket(QObject *parent, const RelayLimits &limits, bool legacy, HostLookup &lookup,
                             const CodePage::Encoding &encoding)
    : QObject(parent), Socket(new TServerWinSocket(&server, lookup, this)), legacy(legacy),
      keepAlive(limits.Probes), limits(limits), flow(limits.QueueBudget, limits.StallLimitMs, nullptr), pieces(encoding),
      perAddress(limits)
{
    connect(&server, &QTcpServer::newConnection, this, &TServerSocket::acceptLater);
    connect(&server, &QTcpServer::acceptError, this, &TServerSocket::acceptFailed);
    // A burst of clients connecting at once waits in the kernel's queue
    // instead of losing its SYNs and retrying a second or more later.
    server.setListenBacklogSize(1024);
    server.setMaxPendingConnections(AcceptBatch);
    acceptRetry.setSingleShot(true);
    acceptRetry.setInterval(200);
    connect(&acceptRetry, &QTimer::timeout, this, [this] {
        if (roomToAccept())
            resumeAccepting();
        else
            acceptRetry.start();
    });
}

TServerSocket::~TServerSocket()
{
    SetActive(false);
}

QList<QHostAddress> TServerSocket::ListenOn(const QList<QHostAddress> &addresses)
{
    return addresses.isEmpty() ? QList<QHostAddress>{QHostAddress::Any} : addresses;
}

void TServerSocket::SetActive(bool active)
{
    if (active == Active())
        return;
    if (active) {
        const QList<QHostAddress> on = ListenOn(Addresses);
        for (qsizetype i = 0; i < on.size(); ++i) {
            const QHostAddress &address = on.at(i);
            QTcpServer *listener = i == 0 ? &server : addListener();
            const quint16 port = listener == &server ? Port : server.serverPort();
            if (!listener->listen(address, port)) {
                const QString failed = ListenErrorMessage(port, listener->serverError(), listener->errorString());
                server.close();
                qDeleteAll(std::exchange(moreServers, {}));
                throw Exception(Addresses.isEmpty() ? failed : QStringLiteral("%1 (%2)").arg(failed, address.toString()));
            }
        }
        pauseUnlessRoom();
        return;
    }
    acceptRetry.stop();
    server.close();
    qDeleteAll(std::exchange(moreServers, {}));
    // Closing the server ends its connections without relaying anything.
    const QList<TCustomWinSocket *> all = Socket->TakeAll();
    flow.Clear();
    for (auto i = counted.cbegin(); i != counted.cend(); ++i)
        perAddress.Left(i.value());
    counted.clear();
    for (TCustomWinSocket *connection : all) {
        disconnect(connection, nullptr, this, nullptr);
        connection->SetFlowControl(nullptr);
        connection->Shut();
        connection->deleteLater();
    }
}

void TServerSocket::Adopt(qintptr descriptor)
{
    QTcpServer *listener = server.isListening() ? addListener() : &server;
    if (!listener->setSocketDescriptor(descriptor)) {
        const QString detail = listener->errorString();
        if (listener != &server) {
            moreServers.removeOne(listener);
            delete listener;
        }
        throw Exception(TServerSocket::tr("Ne mogu da slušam na utičnici %1: %2").arg(descriptor).arg(detail));
    }
}

QTcpServer *TServerSocket::addListener()
{
    auto *listener = new QTcpServer(this);
    listener->setListenBacklogSize(server.listenBacklogSize());
    listener->setMaxPendingConnections(server.maxPendingConnections());
    connect(listener, &QTcpServer::newConnection, this, &TServerSocket::acceptLater);
    connect(listener, &QTcpServer::acceptError, this, &TServerSocket::acceptFailed);
    moreServers.append(listener);
    return listener;
}

QList<QTcpServer *> TServerSocket::listeners()
{
    return QList<QTcpServer *>{&server} + moreServers;
}

void TServerSocket::pauseAccepting()
{
    for (QTcpServer *listener : listeners())
        listener->pauseAccepting();
}

void TServerSocket::resumeAccepting()
{
    for (QTcpServer *listener : listeners())
        listener->resumeAccepting();
}

void TServerSocket::acceptLater()
{
    // Taken in the next pass of the message loop: QTcpServer goes on
    // accepting for as long as connections keep coming and it has room for
    // them, and a stream of new connections must not keep the loop from
    // reading and sending (every new connection adds a line to everyone's
    // output). Unclaimed, QTcpServer stops at its pending limit.
    acceptPass.Ask();
}

void TServerSocket::accept()
{
    for (QTcpServer *listener : listeners()) {
        while (QTcpSocket *tcp = listener->nextPendingConnection())
            take(tcp, tcp->peerAddress(), Secure::No);
    }
    pauseUnlessRoom();
}

void TServerSocket::Take(QTcpSocket *tcp, const QHostAddress &from, Secure secure)
{
    take(tcp, from, secure);
    pauseUnlessRoom();
}

void TServerSocket::take(QTcpSocket *tcp, const QHostAddress &from, Secure secure)
{
    if (secure == Secure::No && !PlainRefusal.isEmpty()) {
        refuse(tcp, PlainRefusal);
        return;
    }
    const QString refused = perAddress.Admit(from, FlowControl::Now());
    if (!refused.isEmpty()) {
        refuse(tcp, refused);
        return;
    }
    auto *connection = new TCustomWinSocket(tcp, Socket, keepAlive);
    connection->SetOrigin(from);
    connection->SetPace(limits);
    if (legacy)
        connection->StartLegacy(pieces.Encoding());
    else
        connection->StartSession(&pieces);
    connect(connection, &TCustomWinSocket::Readable, this, [this](TCustomWinSocket *socket) { emit ClientRead(socket); });
    connect(connection, &TCustomWinSocket::Ended, this, &TServerSocket::clientEnded);
    connection->SetFlowControl(&flow);
    const QHostAddress key = perAddress.Key(from);
    if (!key.isNull())
        counted.insert(connection, key);
    Socket->Add(connection);
    emit ClientConnected(connection);
}

bool TServerSocket::roomToAccept()
{
    // QTcpServer accepts up to its pending limit before it lets go: a burst
    // must not take more than the headroom, or it eats into the reserve.
    const int room = DescriptorHeadroom(int(server.socketDescriptor()), DescriptorReserve, AcceptBatch);
    if (room > 0) {
        for (QTcpServer *listener : listeners())
            listener->setMaxPendingConnections(room);
    }
    return room > 0;
}

void TServerSocket::pauseUnlessRoom()
{
    // Out of descriptors, Qt keeps reporting the waiting connections and
    // fails to accept them without a word (its socket engine keeps only
    // the first error it met, and that one said "try again"): the loop
    // would spin. Short of the reserve, stop taking connections until
    // descriptors free up; they wait in the kernel's queue meanwhile.
    if (server.isListening() && !roomToAccept()) {
        pauseAccepting();
        acceptRetry.start();
    }
}

void TServerSocket::acceptFailed(QAbstractSocket::SocketError)
{
    // QTcpServer pauses after a failed accept that it does not take for a
    // passing one (no descriptors left); try again a little later, or as
    // soon as a connection ends.
    acceptRetry.start();
}

void TServerSocket::refuse(QTcpSocket *tcp, const QString &why)
{
    tcp->setParent(this);
    connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
    connect(tcp, &QTcpSocket::errorOccurred, tcp, &QObject::deleteLater);
    // It has said nothing yet: UTF-8, as to every connection at first.
    QByteArray line = legacy ? pieces.Encoding().ToAnsi(RelayLine::Error(why), CodePage::Lacking::AsConverted)
                             : RelayLine::Error(why).toUtf8() + RelayLine::End;
    tcp->write(line);
    tcp->disconnectFromHost();
}

void TServerSocket::clientEnded(TCustomWinSocket *socket)
{
    if (!Socket->Remove(socket))
        return;
    const auto key = counted.constFind(socket);
    if (key != counted.cend()) {
        perAddress.Left(*key);
        counted.erase(key);
    }
    socket->SetFlowControl(nullptr);
    flow.Left(socket);
    emit ClientDisconnected(socket, socket->Unfinished());
    socket->deleteLater();
    if (acceptRetry.isActive() && roomToAccept()) {
        acceptRetry.stop();
        resumeAccepting();
    }
}
