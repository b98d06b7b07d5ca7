#pragma once

#include "Events.h"
#include "FlowControl.h"

#include <QTcpServer>
#include <QTimer>

class TCustomWinSocket;
class TServerWinSocket;

// A listening TCP socket in non-blocking mode. Becoming active listens on
// Port (and throws Exception when it cannot); every accepted connection
// takes part until it ends.
class TServerSocket : public QObject
{
    Q_OBJECT

public:
    explicit TServerSocket(QObject *parent);
    ~TServerSocket() override;

    quint16 Port = 23;
    void SetActive(bool active);
    bool Active() const { return server.isListening(); }

    TServerWinSocket *const Socket;

    TSocketNotifyEvent OnClientConnect;
    TSocketNotifyEvent OnClientDisconnect;
    TSocketNotifyEvent OnClientRead;

private:
    void acceptLater();
    void accept();
    void acceptFailed(QAbstractSocket::SocketError error);
    void clientEnded(TCustomWinSocket *socket);

    QTcpServer server;
    FlowControl flow{nullptr};
    // Retries accepting after the process ran out of descriptors.
    QTimer acceptRetry;
    bool acceptQueued = false;
};
