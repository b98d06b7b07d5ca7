#pragma once

#include "RelayLimits.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QThread>

#include <map>
#include <memory>
#include <vector>

class QSslSocket;

// The TLS port, on a thread of its own: it takes connections, does their
// handshakes and bridges each encrypted one to a socket pair, whose other
// end it hands on through Joined. The bridges run on a few threads of
// their own, so encryption is spread over cores. Handshakes are bounded:
// in time, in number, and per address as the relay bounds connections.
class TlsServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int HandshakeTimeoutMs = 10000;
    // Handshakes under way at once; past it the one waiting longest is
    // dropped for the newcomer, so silent connections cannot keep a real
    // client out: its handshake is over long before 512 more come.
    static constexpr int Pending = 512;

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
    void encrypted(QSslSocket *socket);
    void handOver(QSslSocket *socket);
    void drop(QSslSocket *socket);
    // Forgets a handshake (false: none under way for it).
    bool release(QSslSocket *socket);
    // The address a handshake is counted under; null: not limited.
    QHostAddress key(const QHostAddress &address) const;

    struct Handshake
    {
        QHostAddress counted;
        quint64 id = 0;
    };
    // A thread the bridges run on, and the object they are children of.
    struct BridgeThread
    {
        QThread thread;
        QObject *host = nullptr;
    };

    const QSslConfiguration configuration;
    const RelayLimits limits;
    QHash<QSslSocket *, Handshake> handshaking;
    // The same, oldest first.
    std::map<quint64, QSslSocket *> byAge;
    quint64 lastHandshake = 0;
    std::vector<std::unique_ptr<BridgeThread>> bridgeThreads;
    size_t nextThread = 0;
    QHash<QHostAddress, int> perAddress;
};
