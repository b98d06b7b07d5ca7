#pragma once

#include "core/base/RelayLimits.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QThread>

class TServerSocket;
class TlsServer;

// The relay's TLS port. Handshakes and encryption run on a thread of their
// own, beside the relay's; what comes out of them joins the room as plain
// connections do, through the relay's server socket.
class TlsListener : public QObject
{
    Q_OBJECT

public:
    TlsListener(TServerSocket *room, const QSslConfiguration &configuration, const RelayLimits &limits,
                QObject *parent);
    ~TlsListener() override;

    // Listens on port (0: one the kernel picks) at address; throws
    // Exception when it cannot.
    void Listen(quint16 port, const QHostAddress &address = QHostAddress::Any);
    // Serves on a socket already listening (systemd's); throws Exception
    // when it cannot be used.
    void Adopt(qintptr descriptor);
    quint16 Port() const { return port; }

private:
    void joined(int descriptor, const QHostAddress &from);

    TServerSocket *room;
    QThread worker;
    TlsServer *server;
    quint16 port = 0;
};
