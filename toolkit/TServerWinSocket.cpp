/*
 * Bounds-checks access to the connection list and can hand it over whole.
 */
#include "TServerWinSocket.h"

#include "Exception.h"

#include <QTcpServer>

TServerWinSocket::TServerWinSocket(QTcpServer *server, QObject *parent)
    : QObject(parent), server(server)
{
}

TCustomWinSocket *TServerWinSocket::ConnectionList::operator[](int index) const
{
    // With no connections, even index 0 throws.
    if (index < 0 || index >= owner->connections.size())
        throw Exception(QStringLiteral("Nepostojeća konekcija (indeks %1).").arg(index));
    return owner->connections.at(index);
}

quint16 TServerWinSocket::LocalPort() const
{
    // Zero while the server isn't listening.
    return server->serverPort();
}

QList<TCustomWinSocket *> TServerWinSocket::TakeAll()
{
    QList<TCustomWinSocket *> all;
    // Empties the member, so Remove() on a taken socket then returns false.
    all.swap(connections);
    return all;
}
