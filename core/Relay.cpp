#include "Relay.h"

#include "AddressCaption.h"
#include "ServiceAnnouncer.h"
#include "TCustomWinSocket.h"
#include "TServerSocket.h"
#include "TServerWinSocket.h"
#include "TTimer.h"

#include <malloc.h>

#include <utility>

namespace {

// How long connections must neither come nor go before the memory a burst
// of them used goes back to the system.
constexpr int SettleMilliseconds = 500;
constexpr int TrimDuringStormMilliseconds = 2000;

}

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
    settled.setSingleShot(true);
    settled.setInterval(SettleMilliseconds);
    // Every join or leave relays a line to everyone: a burst of them queues
    // many small lines per connection for a moment. Freed, those leave holes
    // between the connections' own objects that malloc keeps forever unless
    // asked to give the pages back.
    connect(&settled, &QTimer::timeout, this, [this] {
        ::malloc_trim(0);
        sinceTrim.start();
    });
}

void Relay::churned()
{
    settled.start();
    // A storm that never settles gives its memory back now and then too.
    if (!sinceTrim.isValid() || sinceTrim.elapsed() >= TrimDuringStormMilliseconds) {
        ::malloc_trim(0);
        sinceTrim.start();
    }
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
    if (ServiceAnnouncer::Enabled() && !announcer) {
        announcer = new ServiceAnnouncer(this);
        // Only into the log: why it is not announced is nothing to relay.
        connect(announcer, &ServiceAnnouncer::Logged, this, &Relay::Logged);
        announcer->Start(server->Socket->LocalHost(), server->Socket->LocalPort());
    }
}

void Relay::Adopt(const QList<qintptr> &descriptors)
{
    for (const qintptr descriptor : descriptors)
        server->Adopt(descriptor);
    addressTimer->SetEnabled(true);
    addressTick(this);
}

int Relay::Connections() const
{
    return server->Socket->ActiveConnections();
}

void Relay::clientConnect(TObject *, TCustomWinSocket *socket)
{
    relay(room->Joined(socket));
    room->Greet(socket);
    emit ConnectionsChanged(Connections());
    churned();
}

void Relay::clientDisconnect(TObject *, TCustomWinSocket *socket)
{
    for (const ChatRoom::Line &line : room->Left(socket))
        relay(line);
    emit ConnectionsChanged(Connections());
    churned();
}

void Relay::clientRead(TObject *, TCustomWinSocket *socket)
{
    // The lines of one read go out together (converted once), one write
    // per connection rather than one per line; an answer to the sender alone goes out in
    // its place among them.
    QByteArray bytes;
    for (const ChatRoom::Line &line : room->Read(socket)) {
        if (line.Only) {
            room->SendToAll(std::exchange(bytes, {}));
            room->Answer(line);
            continue;
        }
        emit Logged(line.Log);
        bytes += room->BytesOf(line);
    }
    room->SendToAll(bytes);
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
    room->Send(line);
}
