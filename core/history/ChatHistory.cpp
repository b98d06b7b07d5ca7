/*
 * Numbers each line, passes it to the store and keeps a bounded queue of the latest, oldest at the
 * front. Open must succeed before anything is kept, and it fills the queue from the file. Readers
 * try memory first and turn to Ask, answered later by Found, when the queue does not reach back
 * far enough.
 */
#include "core/history/ChatHistory.h"

#include "protocol/HistoryLine.h"
#include "core/history/HistoryStore.h"
#include "protocol/RelayLine.h"

#include <algorithm>
#include <iterator>

ChatHistory::ChatHistory(QObject *parent)
    : QObject(parent)
{
}

ChatHistory::~ChatHistory()
{
    // The store writes what it holds as it closes.
    delete store;
}

bool ChatHistory::Open(const QString &path, int days, qint64 maxBytes)
{
    auto opened = std::make_unique<HistoryStore>();
    HistoryStore::Limits limits;
    limits.Days = days;
    limits.MaxBytes = maxBytes;
    if (!opened->Open(path, limits)) {
        error = opened->Error();
        return false;
    }
    store = opened.release();
    // The store queues its failure messages through the event loop, so those from its opening
    // still arrive after this connection.
    connect(store, &HistoryStore::Found, this, &ChatHistory::Found);
    connect(store, &HistoryStore::Failed, this, &ChatHistory::Failed);
    // Numbers never go back: with 12 already given out and 7 the last in the file, the next line
    // is 13.
    last = std::max(last, store->LastNumber());
    recent.clear();
    recentBytes = 0;
    // Enough for newcomers; older catch-ups ask the store. (All that memory
    // holds could be thousands of long lines, read at once.)
    for (const KeptLine &line : store->Recent(2 * NewcomerLines, 0))
        remember(line);
    return true;
}

qint64 ChatHistory::Keep(KeptLine line)
{
    line.Number = ++last;
    if (!store)
        return last;
    // The store gets the line first, because the next step moves it away.
    store->Append(line);
    remember(std::move(line));
    return last;
}

qint64 ChatHistory::BytesOf(const KeptLine &line)
{
    // QString holds two bytes per UTF-16 unit.
    return 2 * (line.Text.size() + line.Name.size()) + qint64(sizeof(KeptLine));
}

int ChatHistory::PageLines() const
{
    if (recent.empty())
        return Page;
    // An average of 4096 bytes gives 262144 / 4096 = 64 lines; very long lines still give 1, so a
    // catch-up advances.
    const qint64 average = std::max<qint64>(1, recentBytes / qint64(recent.size()));
    return int(std::clamp<qint64>(PageBytes / average, 1, Page));
}

void ChatHistory::remember(KeptLine line)
{
    recentBytes += BytesOf(line);
    recent.push_back(std::move(line));
    // The newest line stays even when it alone exceeds the byte limit.
    while (recent.size() > size_t(InMemory) || (recent.size() > 1 && recentBytes > InMemoryBytes)) {
        recentBytes -= BytesOf(recent.front());
        recent.pop_front();
    }
}

QList<KeptLine> ChatHistory::Recent(qint64 nowMs, qint64 upTo) const
{
    QList<KeptLine> lines;
    qint64 bytes = 0;
    auto it = recent.rbegin();
    while (it != recent.rend() && it->Number > upTo)
        ++it;
    for (; it != recent.rend() && lines.size() < NewcomerLines; ++it) {
        bytes += BytesOf(*it);
        // Stops rather than skips, so the result has no gap; a first line over the byte limit is
        // still given.
        if (it->TimeMs < nowMs - NewcomerAgeMs || (bytes > NewcomerBytes && !lines.isEmpty()))
            break;
        lines.prepend(*it);
    }
    return lines;
}

bool ChatHistory::InMemoryAfter(qint64 after, QList<KeptLine> &lines, bool storeDone, qint64 upTo) const
{
    // Without a store there is nothing older to find; with one, memory
    // answers when it reaches back past the number.
    if (store && !storeDone && !recent.empty() && recent.front().Number > after + 1)
        return false;
    lines.clear();
    auto it = recent.rbegin();
    while (it != recent.rend() && it->Number > upTo)
        ++it;
    auto first = it;
    while (first != recent.rend() && first->Number > after)
        ++first;
    // Oldest first, copied once.
    lines.reserve(std::distance(it, first));
    for (auto back = first.base(); back != it.base(); ++back)
        lines.append(*back);
    return true;
}

quint64 ChatHistory::Ask(qint64 after, int lines)
{
    // Without a store the request is 0 and no Found follows.
    return store ? store->After(after, std::clamp(lines, 1, Page)) : 0;
}

QString ChatHistory::Shown(const KeptLine &line)
{
    const QString relayed = line.Rename ? RelayLine::Named(line.Sender, line.Text)
                                        : RelayLine::Text(RelayLine::Who(line.Sender, line.Name), line.Text);
    return HistoryLine::Kept(line.Number, line.TimeMs, relayed);
}
