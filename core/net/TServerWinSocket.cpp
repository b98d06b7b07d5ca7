#include "core/net/TServerWinSocket.h"

#include "core/net/Descriptors.h"
#include "core/base/Exception.h"
#include "core/net/HostLookup.h"
#include "core/base/Fire.h"

#include <QHostAddress>
#include <QTcpServer>

#include <utility>

namespace {

// What one lookup may open at once: the resolver thread's wake-up
// descriptor, the resolver's files and socket, the interface list's
// netlink socket.
constexpr int LookupDescriptors = 8;

// An address that another machine on the network could connect to.
bool reachable(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()
        && address.toIPv4Address() != 0;
}

TInAddr bytesOf(quint32 ipv4)
{
    return {quint8(ipv4 >> 24), quint8(ipv4 >> 16), quint8(ipv4 >> 8), quint8(ipv4)};
}

}

TServerWinSocket::TServerWinSocket(QTcpServer *server, HostLookup &lookup, QObject *parent)
    : QObject(parent), server(server), hostLookup(&lookup)
{
}

TCustomWinSocket *TServerWinSocket::ConnectionList::operator[](int index) const
{
    if (index < 0 || index >= owner->connections.size())
        throw Exception(TServerWinSocket::tr("Nepostojeća konekcija (indeks %1).").arg(index));
    return owner->connections.at(index);
}

quint16 TServerWinSocket::LocalPort() const
{
    return server->serverPort();
}

QString TServerWinSocket::LocalHost() const
{
    return hostLookup->LocalHostName();
}

void TServerWinSocket::LookupName(const QString &name, TLookupAnswer answer)
{
    lookupAnswer = std::move(answer);
    // A resolver that takes longer than the caller's patience must not pile
    // up lookups.
    if (lookupRunning && name == lookupName)
        return;
    // Short of descriptors, a lookup could neither start its thread nor
    // tell a failure from an answer: the caller keeps its last one.
    if (DescriptorHeadroom(int(server->socketDescriptor()), 0, LookupDescriptors) < LookupDescriptors) {
        lookupAnswer = nullptr;
        return;
    }
    lookupName = name;
    lookupRunning = true;
    const quint64 number = ++lookupNumber;
    hostLookup->Resolve(name, this, [this, number](const QList<QHostAddress> &found) {
        // A lookup of another name has taken this one's place.
        if (number != lookupNumber)
            return;
        lookupRunning = false;
        const TLookupAnswer answer = std::exchange(lookupAnswer, nullptr);
        Fire(answer, chooseAddress(found));
    });
}

TInAddr TServerWinSocket::chooseAddress(const QList<QHostAddress> &found) const
{
    for (const QHostAddress &address : found) {
        if (reachable(address))
            return bytesOf(address.toIPv4Address());
    }
    // Debian maps the host name to 127.0.1.1: the interfaces know better.
    const QList<HostInterface> interfaces = hostLookup->Interfaces();
    for (const HostInterface &i : interfaces) {
        if (!i.UpAndRunning || i.Loopback)
            continue;
        for (const QHostAddress &address : i.Addresses) {
            if (reachable(address))
                return bytesOf(address.toIPv4Address());
        }
    }
    return {0, 0, 0, 0};
}

QList<TCustomWinSocket *> TServerWinSocket::TakeAll()
{
    QList<TCustomWinSocket *> all;
    all.swap(connections);
    return all;
}
