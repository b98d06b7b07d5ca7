#pragma once

#include <QHash>
#include <QHostAddress>

#include <map>
#include <set>

// Connections a listener holds before they join (silent, shaking hands,
// sending their request head), by number (given in the order they came),
// oldest first, with when they came, and counted per address: what to
// shed when there are too many, in all or from one address, and what has
// waited too long.
class PendingList
{
public:
    // since: when it came, on the listener's clock.
    void Add(quint64 id, const QHostAddress &from, qint64 since = 0);
    // Nothing when it is not there.
    void Remove(quint64 id);
    bool Contains(quint64 id) const { return byAge.count(id) != 0; }
    int Count() const { return int(byAge.size()); }
    int CountOf(const QHostAddress &from) const;
    // When it came (0: not there).
    qint64 Since(quint64 id) const;
    // 0: none.
    quint64 Oldest() const;
    quint64 OldestOf(const QHostAddress &from) const;
    // The oldest of an address with others under way, so that a flood
    // from many addresses sheds its own before a lone client's; the
    // oldest of all when there is none among the first few.
    quint64 OldestCrowded() const;

private:
    struct Entry
    {
        QHostAddress from;
        qint64 since = 0;
    };
    std::map<quint64, Entry> byAge;
    QHash<QHostAddress, std::set<quint64>> perAddress;
};
