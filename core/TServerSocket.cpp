#include "TServerSocket.h"

#include "Exception.h"
#include "SocketMessages.h"
#include "Fire.h"
#include "TCustomWinSocket.h"
#include "TServerWinSocket.h"

#include <QTcpSocket>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether the process could open one more descriptor now.
bool DescriptorFree(qintptr listening)
{
    const int spare = ::fcntl(int(listening), F_DUPFD_CLOEXEC, 0);
    if (spare < 0)
        return false;
    ::close(spare);
    return true;
}

}

TServerSocket::TServerSocket(QObject *parent)
    : QObject(parent), Socket(new TServerWinSocket(&server, this))
{
    connect(&server, &QTcpServer::newConnection, this, &TServerSocket::acceptLater);
    connect(&server, &QTcpServer::acceptError, this, &TServerSocket::acceptFailed);
    // A burst of clients connecting at once waits in the kernel's queue
    // instead of losing its SYNs and retrying a second or more later.
    server.setListenBacklogSize(1024);
    // How many connections one pass of the message loop takes in.
    server.setMaxPendingConnections(100);
    acceptRetry.setSingleShot(true);
    acceptRetry.setInterval(200);
    connect(&acceptRetry, &QTimer::timeout, this, [this] {
        if (DescriptorFree(server.socketDescriptor()))
            server.resumeAccepting();
        else
            acceptRetry.start();
    });
}

TServerSocket::~TServerSocket()
{
    SetActive(false);
}

void TServerSocket::SetActive(bool active)
{
    if (active == Active())
        return;
    if (active) {
        if (!server.listen(QHostAddress::Any, Port))
            throw Exception(ListenErrorMessage(Port, server.serverError(), server.errorString()));
        return;
    }
    acceptRetry.stop();
    server.close();
    // Closing the server ends its connections without relaying anything.
    const QList<TCustomWinSocket *> all = Socket->TakeAll();
    flow.Clear();
    for (TCustomWinSocket *connection : all) {
        disconnect(connection, nullptr, this, nullptr);
        connection->SetFlowControl(nullptr);
        connection->Shut();
        connection->deleteLater();
    }
}

void TServerSocket::acceptLater()
{
    if (acceptQueued)
        return;
    acceptQueued = true;
    // Taken in the next pass of the message loop: QTcpServer goes on
    // accepting for as long as connections keep coming and it has room for
    // them, and a stream of new connections must not keep the loop from
    // reading and sending (every new connection adds a line to everyone's
    // output). Unclaimed, QTcpServer stops at its pending limit.
    QMetaObject::invokeMethod(this, [this] {
        acceptQueued = false;
        accept();
    }, Qt::QueuedConnection);
}

void TServerSocket::accept()
{
    while (QTcpSocket *tcp = server.nextPendingConnection()) {
        auto *connection = new TCustomWinSocket(tcp, Socket);
        connect(connection, &TCustomWinSocket::Readable, this,
                [this](TCustomWinSocket *s) { Fire(OnClientRead, this, s); });
        connect(connection, &TCustomWinSocket::Ended, this, &TServerSocket::clientEnded);
        connection->SetFlowControl(&flow);
        Socket->Add(connection);
        Fire(OnClientConnect, this, connection);
    }
    // Out of descriptors, Qt keeps reporting the waiting connections and
    // fails to accept them without a word (its socket engine keeps only
    // the first error it met, and that one said "try again"): the loop
    // would spin. Stop taking connections until a descriptor is free.
    if (server.isListening() && !DescriptorFree(server.socketDescriptor())) {
        server.pauseAccepting();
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

void TServerSocket::clientEnded(TCustomWinSocket *socket)
{
    if (!Socket->Remove(socket))
        return;
    socket->SetFlowControl(nullptr);
    flow.Left(socket);
    Fire(OnClientDisconnect, this, socket);
    socket->deleteLater();
    if (acceptRetry.isActive() && DescriptorFree(server.socketDescriptor())) {
        acceptRetry.stop();
        server.resumeAccepting();
    }
}
