#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

class HostLookup;
class QHostAddress;
class QTcpServer;
class TCustomWinSocket;

// An IPv4 address as four bytes in network order: the first byte is the
// first number of the dotted form.
using TInAddr = std::array<quint8, 4>;

// The server's socket object: the listening socket and its accepted
// connections, in the order they were accepted.
class TServerWinSocket : public QObject
{
    Q_OBJECT

public:
    // lookup: how names are resolved; it must outlive this object.
    TServerWinSocket(QTcpServer *server, HostLookup &lookup, QObject *parent);

    int ActiveConnections() const { return int(connections.size()); }

    struct ConnectionList
    {
        const TServerWinSocket *owner;
        // Throws Exception for an index outside 0..ActiveConnections()-1.
        TCustomWinSocket *operator[](int index) const;
    };
    const ConnectionList Connections{this};

    quint16 LocalPort() const;

    // The local machine's host name.
    QString LocalHost() const;

    // Resolves name to one IPv4 address without blocking: answer runs on the
    // UI thread when the lookup is done, with the first IPv4 address found
    // that other machines can reach. When the lookup gives only loopback
    // addresses, an IPv6 one or nothing at all, answer gets the first IPv4
    // address of an interface that is up and running, and where there is
    // none, the all-zero address. While a lookup of name is under way a new
    // request starts no other one: its answer takes the earlier one's place.
    // With too few descriptors free, no lookup starts and answer never runs.
    using TLookupAnswer = std::function<void(const TInAddr &address)>;
    void LookupName(const QString &name, TLookupAnswer answer);

    // Tests resolve through a stand-in; the lookup must outlive this object.
    void SetHostLookup(HostLookup *lookup) { hostLookup = lookup; }

    // Used by TServerSocket.
    void Add(TCustomWinSocket *socket) { connections.append(socket); }
    bool Remove(TCustomWinSocket *socket) { return connections.removeOne(socket); }
    QList<TCustomWinSocket *> TakeAll();

private:
    TInAddr chooseAddress(const QList<QHostAddress> &found) const;

    QTcpServer *server;
    HostLookup *hostLookup;
    QString lookupName;
    TLookupAnswer lookupAnswer;
    bool lookupRunning = false;
    quint64 lookupNumber = 0;
    QList<TCustomWinSocket *> connections;
};
