#pragma once

#include "core/history/KeptLine.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/types.h>

class QSqlDatabase;
class QSqlError;

// The relayed lines, kept in an SQLite file so that newcomers see history
// and reconnecting clients catch up. The relay never waits for the disk:
// a thread of its own owns the database connection, writes what is
// appended in batches and answers After() through Found. Only Open,
// Recent (both at start) and Flush (at shutdown) wait for it. From Open
// until the store is destroyed the file is held exclusively, so a second
// relay on the same file is refused rather than writing the same numbers.
// The lock is a POSIX one: whatever else in the process opens and closes
// the file meanwhile (a copy, a checksum) lets it go.
//
// A number handed out is never handed out again, even after a SIGKILL:
// numbers are reserved in the file a block ahead, and a restart goes on
// above the reservation. A disk that fails (full, or a write error) keeps
// the lines waiting in memory, written once it works again. A file that is
// removed, replaced, truncated or found corrupt while open is moved aside
// (PATH.broken-TIME) and a new one holds what memory still has.
class HistoryStore : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        // Lines older than this go; 0 keeps them however old.
        int Days = 30;
        // The file is kept under this by dropping the oldest lines; 0 for no cap.
        qint64 MaxBytes = 1024LL * 1024 * 1024;
    };
    // What waits for the disk, at most; past it lines are dropped and told.
    static constexpr qsizetype QueueCap = 16 * 1024 * 1024;
    // Numbers are reserved in the file this many at a time.
    static constexpr qint64 ReserveBlock = 10000;
    // What the store keeps of the lines already written, to write again
    // into a new file when the old one is found damaged.
    static constexpr int RememberedLines = 2000;
    static constexpr qsizetype RememberedBytes = 4 * 1024 * 1024;

    explicit HistoryStore(QObject *parent = nullptr);
    // Writes everything appended, then closes the file.
    ~HistoryStore() override;

    // Opens or creates the file; at start only. On failure returns false,
    // leaves the file as it was, and Error() tells the user why.
    bool Open(const QString &path, Limits limits);
    bool Open(const QString &path) { return Open(path, Limits()); }
    QString Error() const;
    QString Path() const;
    // The highest number appended, or reserved by an earlier run that did
    // not close the file (numbers go on above it); 0 if none.
    qint64 LastNumber() const;
    // The last count lines no older than sinceMs, oldest first; at start only.
    QList<KeptLine> Recent(int count, qint64 sinceMs);
    // Queues the line; never waits. It is kept under line.Number if that is
    // above LastNumber(), else under the next number; returns the number,
    // or 0 when the store is not open.
    qint64 Append(const KeptLine &line);
    // Asks for at most limit lines numbered above after, oldest first; Found
    // answers with the same request number, and has every line appended
    // before the ask.
    quint64 After(qint64 after, int limit);
    // Waits until everything appended so far has been written (or failed to be).
    void Flush();

signals:
    void Found(quint64 request, const QList<KeptLine> &lines);
    // Writing failed at run time; the store keeps the lines and tries again.
    void Failed(const QString &message);

private:
    using Clock = std::chrono::steady_clock;
    struct Ask
    {
        quint64 request = 0;
        qint64 after = 0;
        int limit = 0;
    };
    enum class Opening { Pending, Ready, Refused };

    void run(Limits limits);
    bool openDatabase(QSqlDatabase &db, const Limits &limits);
    void closeDatabase(QSqlDatabase &db);
    void serve(QSqlDatabase &db, const Limits &limits);
    bool writeWaiting(QSqlDatabase &db);
    bool writeLines(QSqlDatabase &db, const QList<KeptLine> &lines, bool again);
    bool reserve(QSqlDatabase &db, qint64 upTo);
    void remember(const QList<KeptLine> &lines);
    // The file's own checks: gone, another file, shorter, or not ours.
    QString damage() const;
    void noteSize();
    // Moves the damaged file aside and starts a new one, with what memory has.
    bool replaceFile(QSqlDatabase &db, const Limits &limits, const QString &what);
    void answer(QSqlDatabase &db, const Ask &ask);
    void keepWithin(QSqlDatabase &db, const Limits &limits, bool byAge);
    void fail(const QString &message);
    // Notes what an error says of the file; true if it is damaged.
    bool noteError(const QSqlError &error);
    void runOnWriter(std::function<void(QSqlDatabase &)> job);
    void release();

    QString path;
    QString error;
    QString connection;
    QString heldKey;
    bool open = false;
    // The caller's: the highest number handed out.
    qint64 lastNumber = 0;
    quint64 lastRequest = 0;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    Opening opening = Opening::Pending;
    QList<KeptLine> queue;
    qsizetype queued = 0;
    Clock::time_point firstQueued;
    qint64 dropped = 0;
    QList<Ask> asks;
    QList<std::function<void(QSqlDatabase &)>> jobs;
    quint64 passWanted = 0;
    quint64 passDone = 0;
    bool stopping = false;
    // The highest number handed out, and the highest reserved in the file.
    qint64 handed = 0;
    qint64 reserved = 0;
    // False while the file cannot take a reservation: numbers are handed
    // out past it rather than the relay made to wait for a failing disk.
    bool reserving = true;

    // The writer's own: lines a failed write left, retried until it works.
    QList<KeptLine> unwritten;
    qsizetype unwrittenBytes = 0;
    bool failing = false;
    // No connection: a new file could not be made after a damaged one.
    // (A failed write keeps the connection, and with it the file's lock.)
    bool reconnect = false;
    // The lines to write are in part in the file already (a new file after
    // a damaged one takes all that memory has).
    bool restoring = false;
    // Lines dropped since the disk began failing, and not yet told.
    qint64 lostTotal = 0;
    qint64 lostUntold = 0;
    qint64 pageSize = 4096;
    std::deque<KeptLine> written;
    qsizetype writtenBytes = 0;
    // The file as opened: the store's own descriptor (never closed while
    // SQLite has the file, so its locks stay), its identity and size.
    int fileFd = -1;
    dev_t fileDevice = 0;
    ino_t fileInode = 0;
    qint64 fileSize = 0;
    QString writeError;
    // SQLite said the file is corrupt or not a database.
    QString corruption;

    std::thread writer;
};
