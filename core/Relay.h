#pragma once

#include "ChatRoom.h"
#include "Events.h"

#include <QObject>
#include <QString>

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

    // Listens on port; throws Exception when it cannot.
    void Listen(quint16 port);

    TServerSocket *Server() const { return server; }

signals:
    void Logged(const QString &line);
    // "Adresa: A port:P", when it is first known and whenever it changes.
    void AddressChanged(const QString &line);

private:
    void clientConnect(TObject *sender, TCustomWinSocket *socket);
    void clientDisconnect(TObject *sender, TCustomWinSocket *socket);
    void clientRead(TObject *sender, TCustomWinSocket *socket);
    void addressTick(TObject *sender);
    void relay(const ChatRoom::Line &line);

    TServerSocket *server = nullptr;
    ChatRoom *room = nullptr;
    TTimer *addressTimer = nullptr;
    QString address;
};
