/*
 * Numbers the relay's lines and keeps them in two places: a bounded deque of the latest, and the
 * store that writes to disk. Keep feeds both; Recent and InMemoryAfter read the deque alone, and
 * Ask goes to the store, whose answer arrives later as Found. Open seeds the numbering and the
 * deque from the file, so it belongs before the first Keep.
 */
#include "ChatHistory.h"

#include "HistoryLine.h"
#include "HistoryStore.h"
#include "RelayLine.h"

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
    // Connecting after the open loses nothing, as the store queues its signals to this thread.
    connect(store, &HistoryStore::Found, this, &ChatHistory::Found);
    connect(store, &HistoryStore::Failed, this, &ChatHistory::Failed);
    // Numbers already given out are not repeated: with 5 given here and 3 in the file, the next is
    // 6.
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
    store->Append(line);
    remember(std::move(line));
    return last;
}

namespace {

qint64 BytesOf(const KeptLine &line)
{
    return 2 * (line.Text.size() + line.Name.size()) + qint64(sizeof(KeptLine));
}

}

void ChatHistory::remember(KeptLine line)
{
    recentBytes += BytesOf(line);
    recent.push_back(std::move(line));
    // The newest line stays even if it alone exceeds the byte limit. recentBytes must remain the
    // sum of BytesOf over the deque.
    while (recent.size() > size_t(InMemory) || (recent.size() > 1 && recentBytes > InMemoryBytes)) {
        recentBytes -= BytesOf(recent.front());
        recent.pop_front();
    }
}

QList<KeptLine> ChatHistory::Recent(qint64 nowMs) const
{
    QList<KeptLine> lines;
    qint64 bytes = 0;
    for (auto it = recent.rbegin(); it != recent.rend() && lines.size() < NewcomerLines; ++it) {
        bytes += BytesOf(*it);
        // The newest line is shown however long it is, but not if it is too old.
        if (it->TimeMs < nowMs - NewcomerAgeMs || (bytes > NewcomerBytes && !lines.isEmpty()))
            break;
        lines.prepend(*it);
    }
    return lines;
}

bool ChatHistory::InMemoryAfter(qint64 after, QList<KeptLine> &lines, bool storeDone) const
{
    // Without a store there is nothing older to find; with one, memory
    // answers when it reaches back past the number.
    if (store && !storeDone && !recent.empty() && recent.front().Number > after + 1)
        return false;
    lines.clear();
    for (auto it = recent.rbegin(); it != recent.rend() && it->Number > after; ++it)
        lines.prepend(*it);
    return true;
}

quint64 ChatHistory::Ask(qint64 after)
{
    return store ? store->After(after, Page) : 0;
}

QString ChatHistory::Shown(const KeptLine &line)
{
    const QString relayed = line.Rename ? RelayLine::Named(line.Sender, line.Text)
                                        : RelayLine::Text(RelayLine::Who(line.Sender, line.Name), line.Text);
    return HistoryLine::Kept(line.Number, line.TimeMs, relayed);
}
