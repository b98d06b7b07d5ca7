#include "Relay.h"

#include "AddressCaption.h"
#include "TCustomWinSocket.h"
#include "TServerSocket.h"
#include "TServerWinSocket.h"
#include "TTimer.h"

Relay::Relay(QObject *parent)
    : QObject(parent)
{
    server = new TServerSocket(this);
    server->OnClientConnect = Bind(this, &Relay::clientConnect);
    server->OnClientDisconnect = Bind(this, &Relay::clientDisconnect);
    server->OnClientRead = Bind(this, &Relay::clientRead);
    room = new ChatRoom(server->Socket, this);
    addressTimer = new TTimer(this);
    addressTimer->SetEnabled(false);
    addressTimer->OnTimer = Bind(this, &Relay::addressTick);
}

Relay::~Relay()
{
    // The handlers' object must still be whole while connections close.
    server->SetActive(false);
}

void Relay::Listen(quint16 port)
{
    server->Port = port;
    server->SetActive(true);
    addressTimer->SetEnabled(true);
    addressTick(this);
}

void Relay::clientConnect(TObject *, TCustomWinSocket *socket)
{
    relay(room->Joined(socket));
    room->Greet(socket);
}

void Relay::clientDisconnect(TObject *, TCustomWinSocket *socket)
{
    for (const ChatRoom::Line &line : room->Left(socket))
        relay(line);
}

void Relay::clientRead(TObject *, TCustomWinSocket *socket)
{
    for (const ChatRoom::Line &line : room->Read(socket)) {
        if (line.Only)
            room->Answer(line);
        else
            relay(line);
    }
}

void Relay::addressTick(TObject *)
{
    server->Socket->LookupName(server->Socket->LocalHost(), [this](const TInAddr &found) {
        const QString line = AddressCaption(found, server->Socket->LocalPort());
        if (line == address)
            return;
        address = line;
        emit AddressChanged(line);
    });
}

void Relay::relay(const ChatRoom::Line &line)
{
    emit Logged(line.Log);
    // The bytes are the same for every connection: convert once.
    const QByteArray bytes = room->Encode(line.Wire);
    const int count = server->Socket->ActiveConnections();
    for (int i = 0; i < count; ++i)
        server->Socket->Connections[i]->SendText(bytes);
}
