/*
 * Turns each accepted descriptor into a plain or TLS socket and queues it as pending; the
 * handshake is not started here, only made possible.
 */
#include "core/web/WebListener.h"

#include <QSslSocket>

#include <unistd.h>

WebListener::WebListener(bool secure, QObject *parent)
    : QTcpServer(parent), secure(secure)
{
    setMaxPendingConnections(Batch);
}

void WebListener::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    addPendingConnection(socket);
}
