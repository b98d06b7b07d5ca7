#pragma once

#include "core/base/NextPass.h"
#include "core/net/PendingList.h"
#include "core/net/TServerWinSocket.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QSslConfiguration>

class QTcpSocket;
class TServerSocket;
class WebListener;

// The relay's web port: one chat page, its files (Qt resources built into
// the program) and a WebSocket endpoint, /ws, whose every connection joins
// the room through the relay's own server socket (WebBridge). Only the
// request head is read here, bounded. An upgrade from a page of another
// origin is refused, so no page elsewhere can speak in the room through a
// colleague's browser.
//
// A connection is counted from its arrival until its head is answered
// (its TLS handshake included, on the encrypted page), per address,
// loopback too, and in total; past either bound the one of them waiting
// longest goes for the newcomer, so one address trickling or churning
// never keeps another out, and the port never stops.
class WebServer : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 8023;
    // The most a request head may hold, and how long it may take (with
    // its handshake); an answer not taken within it is cut too.
    static constexpr qsizetype HeadLimit = 8 * 1024;
    static constexpr int HeadTimeoutMs = 10000;
    // Requests being read (or shaking hands) at once, and from one address.
    static constexpr int Pending = 256;
    static constexpr int PendingPerAddress = 16;

    // Over TLS with the configuration given (HTTPS and WSS); plain without.
    WebServer(TServerSocket *room, QObject *parent, const QSslConfiguration *secure = nullptr);
    ~WebServer() override;

    // Listens on port (0: one the kernel picks) at address; gives why
    // not, or an empty text.
    QString Listen(quint16 port, const QHostAddress &address = QHostAddress::Any);
    // Serves on a socket already listening (systemd's); throws Exception
    // when it cannot be used.
    void Adopt(qintptr descriptor);
    bool Listening() const;
    quint16 Port() const;
    bool Secure() const { return secure; }
    // The page tells where the encrypted page is and what the certificate's
    // fingerprint is, for the user to compare with the browser's.
    void SetTls(const QString &fingerprint, quint16 securePagePort);

    // "http://192.168.1.7:8023/" ("https://" when secure); an address not
    // found shows as 127.0.0.1.
    static QString PageAddress(const TInAddr &address, quint16 port, bool secure = false);

private:
    void accept();
    void arrived(QTcpSocket *socket);
    void examine(QTcpSocket *socket);
    void upgrade(QTcpSocket *socket, const QByteArray &key, qsizetype headSize);
    void answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &type, const QByteArray &body,
                bool withBody = true);
    void forget(QTcpSocket *socket);
    // Takes it out of the count (false: it was not counted).
    bool release(QTcpSocket *socket);

    QByteArray page(const QByteArray &html) const;

    TServerSocket *room;
    const bool secure;
    QSslConfiguration configuration;
    WebListener *server;
    // What one pass of the message loop accepted is taken on the next.
    NextPass acceptPass{this, [this] { accept(); }};
    QString fingerprint;
    quint16 securePagePort = 0;
    void sweep();

    // Connections whose request head (or handshake) is still under way,
    // by the number each was given as it came, oldest first, counted per
    // address.
    PendingList reading;
    QHash<quint64, QTcpSocket *> socketOf;
    QHash<QTcpSocket *, quint64> numberOf;
    quint64 lastNumber = 0;
    // Lets go of those past their time: one timer for all of them, as a
    // churn brings thousands a second.
    QTimer sweeper;
};
