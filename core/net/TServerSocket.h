#pragma once

#include "core/net/AddressLimit.h"
#include "core/net/CodePagePieces.h"
#include "core/net/FlowControl.h"
#include "core/base/NextPass.h"

#include <QHash>
#include <QHostAddress>

#include <QTcpServer>
#include <QTimer>

class HostLookup;
class RoomPeer;
class TCustomWinSocket;
class TServerWinSocket;

// A listening TCP socket in non-blocking mode. Becoming active listens on
// Port (and throws Exception when it cannot); every accepted connection
// takes part until it ends.
class TServerSocket : public QObject
{
    Q_OBJECT

public:
    // The most connections taken in at one pass of the message loop.
    static constexpr int AcceptBatch = 100;

    // A relay's socket is told its limits, its wire format and how it
    // resolves names (which must outlive it).
    TServerSocket(QObject *parent, const RelayLimits &limits, bool legacy, HostLookup &lookup,
                  const CodePage::Encoding &encoding);
    ~TServerSocket() override;

    quint16 Port = 23;
    // The addresses it listens on (none: every one), all on one port: the
    // first address's, which the kernel picks when Port is 0.
    QList<QHostAddress> Addresses;
    // What a listener given these addresses listens on: them, or every
    // address when none is given.
    static QList<QHostAddress> ListenOn(const QList<QHostAddress> &addresses);
    void SetActive(bool active);
    // Listens on a socket that is already listening (one systemd passed
    // on) instead of on Port. Every socket adopted accepts into the same
    // connections. Throws Exception when the descriptor cannot be used.
    void Adopt(qintptr descriptor);
    bool Active() const { return server.isListening(); }
    // Whether a connection came encrypted (through the TLS port).
    enum class Secure { No, Yes };
    // Takes in a connection made elsewhere (a browser's, through the web
    // port; a TLS peer's), counted under the address it comes from, as if
    // accepted here.
    void Take(QTcpSocket *tcp, const QHostAddress &from, Secure secure = Secure::No);
    // Set: every connection that did not come encrypted is told this (as
    // an error line) and let go.
    QString PlainRefusal;

    TServerWinSocket *const Socket;
    // The keep-alive its connections get, for those that reach it from
    // another listener too.
    const RelayLimits::KeepAlive &KeepAlive() const { return keepAlive; }

signals:
    // A connection has joined; it has something to be read; it has ended
    // (after everything it sent was read), and is about to go.
    void ClientConnected(RoomPeer *peer);
    void ClientRead(RoomPeer *peer);
    // unfinished: the line it left unfinished, handed over with its end.
    void ClientDisconnected(RoomPeer *peer, const QString &unfinished);

private:
    void acceptLater();
    void accept();
    void take(QTcpSocket *tcp, const QHostAddress &from, Secure secure);
    void acceptFailed(QAbstractSocket::SocketError error);
    // Tells the peer why it may not join, and lets it go.
    void refuse(QTcpSocket *tcp, const QString &why);
    void clientEnded(TCustomWinSocket *socket);
    QList<QTcpServer *> listeners();
    // A listener past the first, accepting into the same connections.
    QTcpServer *addListener();
    void pauseAccepting();
    void resumeAccepting();
    bool roomToAccept();
    void pauseUnlessRoom();

    QTcpServer server;
    // The adopted sockets past the first, which is server.
    QList<QTcpServer *> moreServers;
    const bool legacy;
    const RelayLimits::KeepAlive keepAlive;
    // Each connection's pace.
    const RelayLimits limits;
    FlowControl flow;
    CodePagePieces pieces;
    AddressLimit perAddress;
    // The address each connection is counted under, where it is limited.
    QHash<TCustomWinSocket *, QHostAddress> counted;
    // Retries accepting after the process ran out of descriptors.
    QTimer acceptRetry;
    NextPass acceptPass{this, [this] { accept(); }};
};
