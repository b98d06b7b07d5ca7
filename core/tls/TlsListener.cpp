/*
 * Runs a TlsServer on a worker thread and feeds its finished connections to the relay's server
 * socket. Listen and Adopt do their work on the worker and block until it is done, so a failure is
 * thrown on the caller's thread. Finished connections come back as descriptors through Joined,
 * queued to this object's thread, where joined wraps each in a socket for the room.
 */
#include "core/tls/TlsListener.h"

#include "core/base/Exception.h"
#include "core/net/SocketMessages.h"
#include "core/net/TServerSocket.h"
#include "core/tls/TlsServer.h"

#include <QTcpSocket>

#include <unistd.h>

TlsListener::TlsListener(TServerSocket *relayServer, const QSslConfiguration &configuration,
                         const RelayLimits &limits, QObject *parent)
    : QObject(parent), room(relayServer), server(new TlsServer(configuration, limits))
{
    worker.setObjectName(QStringLiteral("tls"));
    // Only an object without a parent can change threads, so the destructor has to delete the
    // server itself.
    server->moveToThread(&worker);
    connect(server, &TlsServer::Joined, this, &TlsListener::joined);
    worker.start();
}

TlsListener::~TlsListener()
{
    // Its sockets and bridges go on the thread they live on.
    QMetaObject::invokeMethod(server, [this] { delete server; }, Qt::BlockingQueuedConnection);
    // Only after the deletion, which needs the worker's event loop still running.
    worker.quit();
    worker.wait();
}

void TlsListener::Listen(quint16 wanted, const QHostAddress &address)
{
    QString failed;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    // Blocking keeps the captured references valid and has port set before this thread goes on;
    // called on the worker itself, it would deadlock.
    QMetaObject::invokeMethod(server, [this, wanted, &address, &failed, &error] {
        if (server->listen(address, wanted)) {
            port = server->serverPort();
        } else {
            failed = server->errorString();
            error = server->serverError();
        }
    }, Qt::BlockingQueuedConnection);
    if (!failed.isEmpty())
        throw Exception(tr("TLS: %1 (Port za TLS: --tls-port N; 0 isključuje TLS.)")
                            .arg(ListenErrorMessage(wanted, error, failed)));
}

void TlsListener::Adopt(qintptr descriptor)
{
    QString failed;
    QMetaObject::invokeMethod(server, [this, descriptor, &failed] {
        if (server->setSocketDescriptor(descriptor))
            port = server->serverPort();
        else
            failed = server->errorString();
    }, Qt::BlockingQueuedConnection);
    if (!failed.isEmpty())
        throw Exception(tr("Ne mogu da slušam na utičnici %1: %2").arg(descriptor).arg(failed));
}

void TlsListener::joined(int descriptor, const QHostAddress &from)
{
    auto *tcp = new QTcpSocket;
    if (!tcp->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete tcp;
        return;
    }
    room->Take(tcp, from, TServerSocket::Secure::Yes);
}
