#pragma once

#include <QHash>
#include <QHostAddress>

#include <map>
#include <set>

// Handshakes under way, by number (given in the order they began), oldest
// first, and counted per address: what to shed when there are too many,
// in all or from one address.
class HandshakeQueue
{
public:
    void Add(quint64 id, const QHostAddress &from);
    // Nothing when it is not there.
    void Remove(quint64 id);
    int Count() const { return int(byAge.size()); }
    int CountOf(const QHostAddress &from) const;
    // 0: none.
    quint64 Oldest() const;
    quint64 OldestOf(const QHostAddress &from) const;
    // The oldest of an address with others under way, so that a flood
    // from many addresses sheds its own before a lone client's; the
    // oldest of all when there is none among the first few.
    quint64 OldestCrowded() const;

private:
    std::map<quint64, QHostAddress> byAge;
    QHash<QHostAddress, std::set<quint64>> perAddress;
};
