#pragma once

#include "core/history/KeptLine.h"

#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <limits>
#include <memory>

class HistoryStore;

// The conversation the relay keeps: numbers each kept line, holds the
// latest in memory for newcomers and quick catch-ups, and hands every one
// to the store on disk, which answers for older ones. With no store the
// lines are still numbered, and nothing is kept.
class ChatHistory : public QObject
{
    Q_OBJECT

public:
    // What a newcomer is shown: at most so many lines, none older.
    static constexpr int NewcomerLines = 100;
    static constexpr qint64 NewcomerAgeMs = 24 * 3600 * 1000;
    // And no more text than this, however long its lines.
    static constexpr qint64 NewcomerBytes = 256 * 1024;
    // Kept in memory, so most catch-ups never wait for the disk: so many
    // lines, and no more text than this.
    static constexpr int InMemory = 2000;
    static constexpr qint64 InMemoryBytes = 4 * 1024 * 1024;
    // A catch-up from the store comes in pages of at most this many lines,
    // and of about PageBytes of text (fewer lines when they are long).
    static constexpr int Page = 256;
    static constexpr qint64 PageBytes = 256 * 1024;

    explicit ChatHistory(QObject *parent = nullptr);
    ~ChatHistory() override;

    // Keeps the conversation in the file from now on; false, with Error(),
    // when it cannot be used (nothing is kept then, and the file is left
    // as it was).
    bool Open(const QString &path, int days, qint64 maxBytes);
    bool Keeping() const { return store != nullptr; }
    QString Error() const { return error; }

    // Numbers and keeps a line; gives its number.
    qint64 Keep(KeptLine line);
    qint64 Last() const { return last; }
    // The newcomer's history, oldest first, none numbered above upTo.
    QList<KeptLine> Recent(qint64 nowMs, qint64 upTo = std::numeric_limits<qint64>::max()) const;
    // The lines after the number, none above upTo, if memory holds them
    // all (or whatever it holds, when the store has no more).
    bool InMemoryAfter(qint64 after, QList<KeptLine> &lines, bool storeDone = false,
                       qint64 upTo = std::numeric_limits<qint64>::max()) const;
    // Asks the store for at most lines lines after the number; Found answers.
    quint64 Ask(qint64 after, int lines = Page);
    // How many lines of the kind memory holds make about PageBytes.
    int PageLines() const;
    // The memory a line's text takes, as memory and pages count it.
    static qint64 BytesOf(const KeptLine &line);

    // The kept line as the history shows it.
    static QString Shown(const KeptLine &line);

signals:
    void Found(quint64 request, const QList<KeptLine> &lines);
    // The store could not write: a message for the log.
    void Failed(const QString &message);

private:
    HistoryStore *store = nullptr;
    QString error;
    qint64 last = 0;
    std::deque<KeptLine> recent;
    qint64 recentBytes = 0;
    void remember(KeptLine line);
};
