#pragma once

#include <QTcpServer>

// The web ports' listening socket. It hands every connection on as its
// descriptor, at once: QTcpServer keeps no list of its own here, whose
// limit (and QSslServer's count of handshakes under way, which forgot the
// connections that closed before theirs ended) once stopped the port for
// good. Bounds are the web server's.
class WebListener : public QTcpServer
{
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

signals:
    void Arrived(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override { emit Arrived(descriptor); }
};
