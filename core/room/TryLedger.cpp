/*
 * Counts wrong tries per key in a hash, with a set beside it ordered by count, then last try, then
 * key, so the least offending is at its front. A rank is built from the entry's own values, so an
 * entry's old rank has to leave the set before the entry changes, and the new one goes in
 * afterwards.
 */
#include "core/room/TryLedger.h"

#include <algorithm>

TryLedger::Entry TryLedger::Of(const QString &key, qint64 nowMs, bool *inherited) const
{
    if (inherited)
        *inherited = false;
    const auto found = entries.constFind(key);
    if (found != entries.cend() && !forgotten(*found, nowMs))
        return *found;
    if (int(entries.size()) < most)
        return {};
    // Full: a newcomer is no better than the least tried of those kept, or
    // else making them forget would start every count again.
    if (inherited)
        *inherited = true;
    return Entry{std::get<0>(*order.begin()), 0, 0};
}

void TryLedger::Count(const QString &key, qint64 nowMs, qint64 dueMs)
{
    auto found = entries.find(key);
    if (found == entries.end()) {
        Entry fresh;
        if (int(entries.size()) >= most) {
            // Forgotten ones go by the periodic sweep; here, the least, and
            // the newcomer takes its count.
            const auto least = order.begin();
            fresh.Wrong = std::get<0>(*least);
            // Without this the entry could look forgotten below and lose the inherited count. If
            // the least had 3, the newcomer ends this call with 4.
            fresh.Last = nowMs;
            entries.remove(std::get<2>(*least));
            order.erase(least);
        }
        found = entries.insert(key, fresh);
    } else {
        order.erase(rank(key, *found));
    }
    if (forgotten(*found, nowMs))
        *found = Entry{};
    ++found->Wrong;
    found->Last = nowMs;
    // Due never moves back, so a try judged sooner does not shorten how long the entry is kept.
    found->Due = std::max(found->Due, dueMs);
    order.insert(rank(key, *found));
}

void TryLedger::Uncount(const QString &key)
{
    const auto found = entries.find(key);
    if (found == entries.end())
        return;
    order.erase(rank(key, *found));
    // The last try taken back removes the key, so no entry stays at zero.
    if (--found->Wrong <= 0) {
        entries.erase(found);
        return;
    }
    order.insert(rank(key, *found));
}

void TryLedger::Forget(const QString &key)
{
    const auto found = entries.find(key);
    if (found == entries.end())
        return;
    order.erase(rank(key, *found));
    entries.erase(found);
}

bool TryLedger::Sweep(qint64 nowMs)
{
    for (auto i = entries.begin(); i != entries.end();) {
        if (forgotten(*i, nowMs)) {
            order.erase(rank(i.key(), *i));
            i = entries.erase(i);
        } else {
            ++i;
        }
    }
    return !entries.isEmpty();
}
