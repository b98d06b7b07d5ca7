#pragma once

#include "Events.h"

#include <QAbstractSocket>
#include <QString>

class TCustomWinSocket;

// A TCP client in non-blocking mode. Setting Active starts connecting to
// Address (an IPv4 address, a host name, or host:port) and returns at once;
// clearing it closes the connection. A failed connect goes to OnError and,
// unless that handles it, to the application's standard display; the end of
// a connection that was up goes to OnDisconnect, with its cause.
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
    // Once per connection that was up, after everything it sent was read.
    TSocketNotifyEvent OnDisconnect;
    // A connect that failed; Message says why. Setting Handled keeps it
    // from the standard display.
    using TSocketErrorEvent = std::function<void(TObject *Sender, const QString &Message, bool &Handled)>;
    TSocketErrorEvent OnError;

    // Why the last connection ended, for a person; empty when it was closed
    // here (Active = false).
    QString Cause() const { return cause; }
    // Where the last connect went: "host:port" ("[v6]:port").
    QString HostAndPort() const;
    // The bytes of the last SendText that went out on this connection.
    QByteArray LastSent() const { return lastSent; }

    // Splits "host", "host:port", "[v6]:port"; false for a port that is not
    // a number from 1 to 65535.
    static bool SplitAddress(const QString &address, quint16 defaultPort, QString &host, quint16 &port);

private:
    void failed(QAbstractSocket::SocketError error);
    void ended();

    TCustomWinSocket *connection;
    QString host;
    quint16 port = 0;
    bool up = false;
    bool closedHere = false;
    QString cause;
    QByteArray lastSent;
};
