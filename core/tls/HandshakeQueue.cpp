/*
 * Keeps each handshake in two indexes, a map from number to address and a set of numbers per
 * address, which Add and Remove change together. Both are sorted by number, so the first element
 * is the oldest.
 */
#include "core/tls/HandshakeQueue.h"

void HandshakeQueue::Add(quint64 id, const QHostAddress &from)
{
    byAge.emplace(id, from);
    perAddress[from].insert(id);
}

void HandshakeQueue::Remove(quint64 id)
{
    const auto found = byAge.find(id);
    if (found == byAge.end())
        return;
    const auto ids = perAddress.find(found->second);
    if (ids != perAddress.end()) {
        ids->erase(id);
        if (ids->empty())
            perAddress.erase(ids);
    }
    byAge.erase(found);
}

int HandshakeQueue::CountOf(const QHostAddress &from) const
{
    const auto ids = perAddress.constFind(from);
    return ids == perAddress.cend() ? 0 : int(ids->size());
}

quint64 HandshakeQueue::Oldest() const
{
    return byAge.empty() ? 0 : byAge.begin()->first;
}

quint64 HandshakeQueue::OldestOf(const QHostAddress &from) const
{
    const auto ids = perAddress.constFind(from);
    return ids == perAddress.cend() || ids->empty() ? 0 : *ids->begin();
}

quint64 HandshakeQueue::OldestCrowded() const
{
    // The search stops after 64 entries to bound its cost. With 1 from one address and 2 and 3
    // from another, it returns 2.
    int looked = 0;
    for (auto each = byAge.cbegin(); each != byAge.cend() && looked < 64; ++each, ++looked)
        if (CountOf(each->second) > 1)
            return each->first;
    return Oldest();
}
