#pragma once

#include "core/base/RelayLimits.h"

#include <QHash>
#include <QHostAddress>
#include <QString>

#include <deque>

// How many connections one address may have open, and may open a minute,
// so that one machine cannot take every descriptor of the relay or flood
// the room with joins.
class AddressLimit
{
public:
    static constexpr qint64 WindowMs = 60 * 1000;

    explicit AddressLimit(const RelayLimits &limits);

    // Whether a connection from address may join now (it is then counted);
    // otherwise why not, as the refused peer is told.
    QString Admit(const QHostAddress &address, qint64 nowMs);
    // A connection that Admit or Hold counted has ended.
    void Left(const QHostAddress &address);
    // For a listener's connections before they join, counted open only
    // (no rate): counts one more under key (from Key), or false when the
    // key has its most open already.
    bool Hold(const QHostAddress &key);
    // How many are open under key.
    int Open(const QHostAddress &key) const;
    // The address a connection is counted under (IPv4 as itself, not
    // mapped into IPv6); null when it is not limited.
    QHostAddress Key(const QHostAddress &address) const;
    // The same under limits, for a listener that counts its own.
    static QHostAddress Key(const RelayLimits &limits, const QHostAddress &address);

private:
    struct Entry
    {
        int open = 0;
        // When its recent connections came, oldest first.
        std::deque<qint64> recent;
    };
    void sweep(qint64 nowMs);

    int most;
    bool loopback;
    QHash<QHostAddress, Entry> entries;
};
