#pragma once

#include "TServerWinSocket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QWebSocketServer>

class QTcpSocket;
class TServerSocket;

// The relay's web port: one chat page, its files (Qt resources built into
// the program) and a WebSocket endpoint, /ws, whose every connection joins
// the room through the relay's own server socket. Only the request head is
// read here, bounded; the upgrade itself is Qt's. An upgrade from a page
// of another origin is refused, so no page elsewhere can speak in the room
// through a colleague's browser.
class WebServer : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 8023;
    // The most a request head may hold, and how long it may take.
    static constexpr qsizetype HeadLimit = 8 * 1024;
    static constexpr int HeadTimeoutMs = 10000;
    // Requests being read at once; more wait in the kernel's queue.
    static constexpr int Pending = 256;

    // Over TLS with the configuration given (HTTPS and WSS); plain without.
    WebServer(TServerSocket *room, QObject *parent, const QSslConfiguration *secure = nullptr);
    ~WebServer() override;

    // Listens on port (0: one the kernel picks) at address; gives why
    // not, or an empty text.
    QString Listen(quint16 port, const QHostAddress &address = QHostAddress::Any);
    // Serves on a socket already listening (systemd's); throws Exception
    // when it cannot be used.
    void Adopt(qintptr descriptor);
    bool Listening() const { return server->isListening(); }
    quint16 Port() const { return server->serverPort(); }
    bool Secure() const { return secure; }
    // The page tells where the encrypted page is and what the certificate's
    // fingerprint is, for the user to compare with the browser's.
    void SetTls(const QString &fingerprint, quint16 securePagePort);

    // "http://192.168.1.7:8023/" ("https://" when secure); an address not
    // found shows as 127.0.0.1.
    static QString PageAddress(const TInAddr &address, quint16 port, bool secure = false);

private:
    void accept();
    void examine(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &type, const QByteArray &body,
                bool withBody = true);
    void upgraded();
    void forget(QTcpSocket *socket);

    QByteArray page(const QByteArray &html) const;

    TServerSocket *room;
    const bool secure;
    QTcpServer *server;
    QString fingerprint;
    quint16 securePagePort = 0;
    QWebSocketServer sockets{QStringLiteral("Brelvana"), QWebSocketServer::NonSecureMode};
    // Connections whose request head is still being read, and those handed
    // to the upgrade (each comes back as the socket of its WebSocket).
    QList<QTcpSocket *> reading;
    QList<QPointer<QTcpSocket>> upgrading;
};
