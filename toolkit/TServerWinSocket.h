#pragma once

#include <QList>
#include <QObject>

class QTcpServer;
class TCustomWinSocket;

// The server's socket object: the listening socket and its accepted
// connections, in the order they were accepted.
class TServerWinSocket : public QObject
{
    Q_OBJECT

public:
    TServerWinSocket(QTcpServer *server, QObject *parent);

    int ActiveConnections() const { return int(connections.size()); }

    struct ConnectionList
    {
        const TServerWinSocket *owner;
        // Throws Exception for an index outside 0..ActiveConnections()-1.
        TCustomWinSocket *operator[](int index) const;
    };
    const ConnectionList Connections{this};

    quint16 LocalPort() const;

    // Used by TServerSocket.
    void Add(TCustomWinSocket *socket) { connections.append(socket); }
    bool Remove(TCustomWinSocket *socket) { return connections.removeOne(socket); }
    QList<TCustomWinSocket *> TakeAll();

private:
    QTcpServer *server;
    QList<TCustomWinSocket *> connections;
};
