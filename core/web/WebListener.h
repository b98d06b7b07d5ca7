#pragma once

#include <QTcpServer>

// The web ports' listening socket: plain, or handing on QSslSockets whose
// handshake is the web server's to start. Its pending list only carries a
// batch from one pass of the message loop to the next, where the web
// server takes them all: it never fills for good (QSslServer's count of
// handshakes under way forgot connections that closed first, and stopped
// the port), and a churn of connections is taken a batch a pass, so it
// cannot keep the loop from everything else.
class WebListener : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int Batch = 64;

    WebListener(bool secure, QObject *parent);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    const bool secure;
};
