/*
 * Listens for TCP connections, wraps each accepted one in a TCustomWinSocket listed in Socket, and
 * relays its reads and its end as events. After a failed accept, the acceptRetry timer or the end
 * of a connection resumes accepting. Stopping the server shuts its connections without raising
 * those events.
 */
#include "TServerSocket.h"

#include "Exception.h"
#include "SocketMessages.h"
#include "TApplication.h"
#include "TCustomWinSocket.h"
#include "TServerWinSocket.h"

#include <QTcpSocket>

TServerSocket::TServerSocket(QObject *parent)
    : QObject(parent), Socket(new TServerWinSocket(&server, this))
{
    connect(&server, &QTcpServer::newConnection, this, &TServerSocket::accept);
    connect(&server, &QTcpServer::acceptError, this, &TServerSocket::acceptFailed);
    acceptRetry.setSingleShot(true);
    acceptRetry.setInterval(200);
    connect(&acceptRetry, &QTimer::timeout, &server, &QTcpServer::resumeAccepting);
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
    // Otherwise a pending retry could fire after the server has closed.
    acceptRetry.stop();
    server.close();
    // Closing the server ends its connections without relaying anything.
    const QList<TCustomWinSocket *> all = Socket->TakeAll();
    for (TCustomWinSocket *connection : all) {
        // Cut off before Shut, so nothing the connection still emits reaches the handlers.
        disconnect(connection, nullptr, this, nullptr);
        connection->Shut();
        connection->deleteLater();
    }
}

void TServerSocket::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *tcp = server.nextPendingConnection()) {
        auto *connection = new TCustomWinSocket(tcp, Socket);
        connect(connection, &TCustomWinSocket::Readable, this,
                [this](TCustomWinSocket *s) { Fire(OnClientRead, this, s); });
        connect(connection, &TCustomWinSocket::Ended, this, &TServerSocket::clientEnded);
        // Listed before the event, so a handler already finds the connection in Socket.
        Socket->Add(connection);
        Fire(OnClientConnect, this, connection);
    }
}

void TServerSocket::acceptFailed(QAbstractSocket::SocketError)
{
    // QTcpServer pauses after a failed accept (no descriptors left); try
    // again a little later, or as soon as a connection ends.
    acceptRetry.start();
}

void TServerSocket::clientEnded(TCustomWinSocket *socket)
{
    // A connection no longer listed raises no disconnect event.
    if (!Socket->Remove(socket))
        return;
    Fire(OnClientDisconnect, this, socket);
    // Deferred because the socket is still emitting Ended at this point.
    socket->deleteLater();
    if (acceptRetry.isActive()) {
        acceptRetry.stop();
        server.resumeAccepting();
    }
}
