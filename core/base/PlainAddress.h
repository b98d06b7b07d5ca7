#pragma once

#include <QHostAddress>

// An address as it is counted: an IPv4-mapped IPv6 address as the IPv4
// one it stands for, so a peer is the same whichever way it came in.
class PlainAddress
{
public:
    static QHostAddress Of(const QHostAddress &address)
    {
        bool v4 = false;
        const quint32 ipv4 = address.toIPv4Address(&v4);
        return v4 ? QHostAddress(ipv4) : address;
    }
};
