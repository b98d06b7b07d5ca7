#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <set>
#include <tuple>

// Wrong passphrase tries counted under a key (an address, or the network
// it is in), each forgotten a while after its last try. It holds no more
// than a given number of keys: past that, the one with the fewest tries
// (the longest quiet among equals) makes room, so a flood of new keys
// pushes out only keys that tried less than the worst offenders, and a
// new key starts from the count of the one it pushed out.
class TryLedger
{
public:
    struct Entry
    {
        int Wrong = 0;
        // When its last try came, and when the latest one held back is due.
        qint64 Last = 0;
        qint64 Due = 0;
    };

    TryLedger(int most, qint64 forgetMs) : most(most), forgetMs(forgetMs) {}

    // What is known of key now: nothing once forgotten, unless it is not
    // kept and the ledger is full (inherited: the least tried one's count).
    Entry Of(const QString &key, qint64 nowMs, bool *inherited = nullptr) const;
    // One more try under key, judged at dueMs.
    void Count(const QString &key, qint64 nowMs, qint64 dueMs);
    // A try counted under key was right after all: one less, or all of
    // key's tries forgotten.
    void Uncount(const QString &key);
    void Forget(const QString &key);
    // Drops what has been forgotten; false once nothing is left.
    bool Sweep(qint64 nowMs);
    int Size() const { return int(entries.size()); }

private:
    using Rank = std::tuple<int, qint64, QString>;
    // Forgotten a while after its last try, or after the last one held
    // back was judged if that is later.
    bool forgotten(const Entry &e, qint64 nowMs) const { return nowMs - std::max(e.Last, e.Due) >= forgetMs; }
    static Rank rank(const QString &key, const Entry &e) { return {e.Wrong, e.Last, key}; }

    const int most;
    const qint64 forgetMs;
    QHash<QString, Entry> entries;
    // The same keys, the least offending first.
    std::set<Rank> order;
};
