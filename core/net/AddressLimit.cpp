/*
 * Counts connections per address and refuses those past the limit, whether open at once or
 * admitted within WindowMs. Key() turns an address into the one it is counted under, and Admit()
 * or Hold() counts it there; Left() must follow once for each one counted, with that same key.
 */
#include "core/net/AddressLimit.h"

#include "core/base/PlainAddress.h"

namespace {

// Past this many addresses, those with nothing open and nothing recent go.
constexpr qsizetype SweepAt = 4096;

QHostAddress keyOf(const QHostAddress &address, int most, bool loopback)
{
    if (most <= 0)
        return {};
    const QHostAddress key = PlainAddress::Of(address);
    // A proxy, a bridge or a bot on the server's own machine comes from here.
    if (key.isLoopback() && !loopback)
        return {};
    return key;
}

void forget(std::deque<qint64> &recent, qint64 nowMs)
{
    // Oldest first, so the loop ends at the first time still inside the window.
    while (!recent.empty() && nowMs - recent.front() >= AddressLimit::WindowMs)
        recent.pop_front();
}

}

AddressLimit::AddressLimit(const RelayLimits &limits)
    : most(limits.MaxPerAddress), loopback(limits.LimitLoopback)
{
}

QHostAddress AddressLimit::Key(const QHostAddress &address) const
{
    return keyOf(address, most, loopback);
}

QHostAddress AddressLimit::Key(const RelayLimits &limits, const QHostAddress &address)
{
    return keyOf(address, limits.MaxPerAddress, limits.LimitLoopback);
}

QString AddressLimit::Admit(const QHostAddress &address, qint64 nowMs)
{
    const QHostAddress key = Key(address);
    if (key.isNull())
        return {};
    // Done before entry is looked up, since erasing from the hash could leave that reference
    // dangling.
    if (entries.size() > SweepAt)
        sweep(nowMs);
    Entry &entry = entries[key];
    forget(entry.recent, nowMs);
    if (entry.open >= most)
        return QStringLiteral("previše veza sa adrese %1 (najviše %2 istovremeno)").arg(key.toString()).arg(most);
    // Refused attempts are not recorded, so they don't prolong the wait: with most at 3 and joins
    // at 0, 10 and 20 s, all closed since, a fourth is refused at 59 s and admitted at 60 s.
    if (qsizetype(entry.recent.size()) >= most)
        return QStringLiteral("previše novih veza sa adrese %1 (najviše %2 u minutu)").arg(key.toString()).arg(most);
    ++entry.open;
    entry.recent.push_back(nowMs);
    return {};
}

void AddressLimit::Left(const QHostAddress &key)
{
    const auto found = entries.find(key);
    if (found == entries.end())
        return;
    // No time is known here to age recent, so an admitted address keeps its entry and can't reset
    // its rate by reconnecting.
    if (--found->open <= 0 && found->recent.empty())
        entries.erase(found);
}

bool AddressLimit::Hold(const QHostAddress &key)
{
    Entry &entry = entries[key];
    if (entry.open >= most)
        return false;
    ++entry.open;
    return true;
}

int AddressLimit::Open(const QHostAddress &key) const
{
    const auto found = entries.constFind(key);
    return found == entries.cend() ? 0 : found->open;
}

void AddressLimit::sweep(qint64 nowMs)
{
    for (auto i = entries.begin(); i != entries.end();) {
        forget(i->recent, nowMs);
        if (i->open <= 0 && i->recent.empty())
            i = entries.erase(i);
        else
            ++i;
    }
}
