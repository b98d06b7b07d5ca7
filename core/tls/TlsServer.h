#pragma once

#include "core/base/RelayLimits.h"
#include "core/net/AddressLimit.h"
#include "core/net/PendingList.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <memory>
#include <vector>

class QSocketNotifier;
class QSslSocket;

// The TLS port, on a thread of its own: it takes connections, does their
// handshakes and bridges each encrypted one to a socket pair, whose other
// end it hands on through Joined. The bridges run on a few threads of
// their own, so encryption is spread over cores.
//
// A connection costs next to nothing until its peer sends a first byte: a
// descriptor watched with the others in one epoll set. Only then is it a
// QSslSocket, with OpenSSL's state. Both kinds are bounded in time, in
// number and per address (loopback too: the exemption is for joined
// connections), the one waiting longest shed for a newcomer, so a flood of
// idle connections from one address, or many, never keeps a real client
// out nor grows the relay.
class TlsServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int HandshakeTimeoutMs = 10000;
    // Connections with nothing said yet, in all and from one address.
    static constexpr int Silent = 4096;
    static constexpr int SilentPerAddress = 256;
    // Handshakes under way, in all and from one address: a real client's
    // is over long before that many more come.
    static constexpr int Pending = 512;
    static constexpr int PendingPerAddress = 64;

    TlsServer(const QSslConfiguration &configuration, const RelayLimits &limits);
    // Ends the bridges' threads, with their bridges; on its own thread.
    ~TlsServer() override;

signals:
    // A peer that finished its handshake, as the relay's end of its pair
    // (a descriptor now the receiver's to close) and where it came from.
    void Joined(int descriptor, const QHostAddress &from);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Waiting
    {
        int fd = -1;
        // Set once the peer has said something.
        QSslSocket *socket = nullptr;
        // Where it came from, and the address it counts against the
        // relay's per-address limit (null: not limited).
        QHostAddress from;
        QHostAddress counted;
    };

    void readable();
    void startHandshake(quint64 id);
    void encrypted(QSslSocket *socket);
    void handOver(QSslSocket *socket);
    void socketEnded(QSslSocket *socket);
    // Closes a connection still in its handshake (or before it).
    void shed(quint64 id);
    // Forgets it; its socket is the caller's.
    Waiting release(quint64 id);
    void sweep();

    // A thread the bridges run on, and the object they are children of.
    struct BridgeThread
    {
        QThread thread;
        QObject *host = nullptr;
    };

    const QSslConfiguration configuration;
    const RelayLimits limits;
    int epoll = -1;
    QSocketNotifier *said = nullptr;
    QHash<quint64, Waiting> waiting;
    QHash<QSslSocket *, quint64> handshakeOf;
    PendingList silent;
    PendingList handshakes;
    quint64 lastId = 0;
    AddressLimit perAddress{limits};
    QElapsedTimer clock;
    QTimer sweeper{this};
    QTimer acceptRetry{this};
    // Connections taken since the heap was last given back.
    quint64 sinceTrim = 0;
    quint64 sweptAt = 0;
    std::vector<std::unique_ptr<BridgeThread>> bridgeThreads;
    size_t nextThread = 0;
};
