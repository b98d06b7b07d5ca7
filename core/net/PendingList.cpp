/*
 * Keeps two indexes of the same entries in step: a map sorted by number, and the numbers grouped
 * by address. Add writes to both and Remove clears both, dropping an address with its last number.
 * The smallest number is therefore the oldest, and 0 must not be used as one, since it means none.
 */
#include "core/net/PendingList.h"

namespace {

// How far OldestCrowded looks among the oldest.
constexpr int CrowdedLook = 64;

}

void PendingList::Add(quint64 id, const QHostAddress &from, qint64 since)
{
    byAge.emplace(id, Entry{from, since});
    perAddress[from].insert(id);
}

void PendingList::Remove(quint64 id)
{
    const auto found = byAge.find(id);
    if (found == byAge.end())
        return;
    const auto ids = perAddress.find(found->second.from);
    if (ids != perAddress.end()) {
        ids->erase(id);
        if (ids->empty())
            perAddress.erase(ids);
    }
    byAge.erase(found);
}

int PendingList::CountOf(const QHostAddress &from) const
{
    const auto ids = perAddress.constFind(from);
    return ids == perAddress.cend() ? 0 : int(ids->size());
}

qint64 PendingList::Since(quint64 id) const
{
    const auto found = byAge.find(id);
    return found == byAge.end() ? 0 : found->second.since;
}

quint64 PendingList::Oldest() const
{
    return byAge.empty() ? 0 : byAge.begin()->first;
}

quint64 PendingList::OldestOf(const QHostAddress &from) const
{
    const auto ids = perAddress.constFind(from);
    return ids == perAddress.cend() || ids->empty() ? 0 : *ids->begin();
}

quint64 PendingList::OldestCrowded() const
{
    int looked = 0;
    // With 5 from A and 6 and 7 from B, 5 is passed over and 6 returned. The limit bounds the walk
    // however long the list is.
    for (auto each = byAge.cbegin(); each != byAge.cend() && looked < CrowdedLook; ++each, ++looked)
        if (CountOf(each->second.from) > 1)
            return each->first;
    return Oldest();
}
