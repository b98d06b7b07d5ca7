#pragma once

#include "ChatRoom.h"
#include "Events.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class ServiceAnnouncer;
class TCustomWinSocket;
class TServerSocket;
class TTimer;

// The relay with no window: listens, announces every connection that comes
// and goes, and relays every read, behind its connection number, to every
// connection. Each relay line is logged before it is sent; the log is the
// stream of Logged lines, for whatever sinks subscribe to it.
class Relay : public QObject
{
    Q_OBJECT

public:
    explicit Relay(QObject *parent = nullptr);
    ~Relay() override;

    // Listens on port, and announces itself on the network unless that is
    // turned off; throws Exception when it cannot listen.
    void Listen(quint16 port);
    // Relays on sockets that are already listening (handed over by
    // systemd) instead; throws Exception when one cannot be used.
    void Adopt(const QList<qintptr> &descriptors);
    int Connections() const;

    TServerSocket *Server() const { return server; }

signals:
    void Logged(const QString &line);
    // "Adresa: A port:P", when it is first known and whenever it changes.
    void AddressChanged(const QString &line);
    // After every connection that comes or goes.
    void ConnectionsChanged(int count);

private:
    void clientConnect(TObject *sender, TCustomWinSocket *socket);
    void clientDisconnect(TObject *sender, TCustomWinSocket *socket);
    void clientRead(TObject *sender, TCustomWinSocket *socket);
    void addressTick(TObject *sender);
    void relay(const ChatRoom::Line &line);
    void churned();

    TServerSocket *server = nullptr;
    ChatRoom *room = nullptr;
    TTimer *addressTimer = nullptr;
    ServiceAnnouncer *announcer = nullptr;
    QString address;
    // Started by every connection that comes or goes; runs out once they
    // have been quiet a while.
    QTimer settled;
    QElapsedTimer sinceTrim;
};
