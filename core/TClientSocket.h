#pragma once

#include "Events.h"

#include <QAbstractSocket>
#include <QString>

class TCustomWinSocket;

// A TCP client in non-blocking mode. Setting Active starts connecting to
// Address (an IPv4 address, a host name, or host:port) and returns at once;
// clearing it closes the connection. Errors go to the application's
// standard display.
class TClientSocket : public QObject
{
    Q_OBJECT

public:
    explicit TClientSocket(QObject *parent);
    ~TClientSocket() override;

    QString Address = QStringLiteral("127.0.0.1");
    quint16 Port = 23;

    bool Active() const;
    void SetActive(bool active);

    // The connection; its SendText throws Exception while not connected.
    class TClientWinSocket
    {
    public:
        explicit TClientWinSocket(TClientSocket *owner) : owner(owner) {}
        int SendText(const QByteArray &text);
        TCustomWinSocket *Connection() const;

    private:
        TClientSocket *owner;
    };
    TClientWinSocket Socket{this};

    TSocketNotifyEvent OnRead;
    TSocketNotifyEvent OnConnect;
    // Once the connection has ended, after everything it sent was read.
    TSocketNotifyEvent OnDisconnect;

    // Splits "host", "host:port", "[v6]:port"; false for a port that is not
    // a number from 1 to 65535.
    static bool SplitAddress(const QString &address, quint16 defaultPort, QString &host, quint16 &port);

private:
    void failed(QAbstractSocket::SocketError error);

    TCustomWinSocket *connection;
    QString host;
    quint16 port = 0;
};
