/*
 * Keeps chat lines in an SQLite file through one writer thread that owns the database connection.
 * Open claims the path, starts the thread and waits until the file is accepted or refused. After
 * that callers only put lines, asks and jobs into lists guarded by mutex; serve takes them in
 * passes, writes the batch first, then answers, then trims by age and size. Found and Failed are
 * queued back to the store's own thread. The destructor lets a last pass write what is waiting,
 * joins the thread and only then gives up the path.
 */
#include "HistoryStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// "BRLV" in the file's header: how a history file is told from any other
// SQLite database before SQLite is let near it.
constexpr qint64 ApplicationId = 0x42524C56;
// Stored as user_version in the file; a file with a higher number is refused.
constexpr int SchemaVersion = 1;

using namespace std::chrono_literals;
// Lines gather this long before a batch is written.
constexpr auto BatchDelay = 100ms;
// How often old lines are looked for. The size limit is checked then too, and also after each pass
// that had lines to write.
constexpr auto RetentionPeriod = 60s;
constexpr auto RetryDelay = 5s;
// Rows one delete takes at most, so that the WAL stays small and an ask
// waits for no long transaction.
constexpr qint64 DeleteChunk = 10000;

// The order is relied on elsewhere: readLine reads by position and writeLines binds its values in
// this sequence.
const char *const Columns = "number, time, sender, name, text, rename";

// The paths this process holds. SQLite's locks are POSIX locks, which any
// close() of the same file by this process would drop: a second store here
// must be turned away before it so much as opens the file.
std::mutex heldMutex;
// Read and change the set only with heldMutex locked.
QSet<QString> &heldPaths()
{
    static QSet<QString> held;
    return held;
}

QString fileKey(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + u'/' + info.fileName();
}

QString openError(const QString &path, const QString &reason)
{
    return HistoryStore::tr("istorija: ne mogu da otvorim %1 (%2); radim bez istorije").arg(path, reason);
}

const QString &lockedReason()
{
    static const QString reason = HistoryStore::tr("baza je zaključana: koristi je drugi relej");
    return reason;
}

QString systemReason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return HistoryStore::tr("nema dozvole");
    case EROFS:
        return HistoryStore::tr("sistem datoteka je samo za čitanje");
    case ENOTDIR:
        return HistoryStore::tr("deo putanje nije fascikla");
    case EISDIR:
        return HistoryStore::tr("to je fascikla, a ne datoteka");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// For example the extended code 261 (busy during recovery) is 1 * 256 + 5, and its low byte 5
// gives the locked message.
QString sqlReason(const QSqlError &error)
{
    // Extended result codes carry the primary code in the low byte.
    switch (error.nativeErrorCode().toInt() & 0xff) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return lockedReason();
    case 8: // SQLITE_READONLY
        return HistoryStore::tr("nema dozvole za upis");
    case 11: // SQLITE_CORRUPT
        return HistoryStore::tr("baza je oštećena");
    case 13: // SQLITE_FULL
        return HistoryStore::tr("disk je pun");
    case 14: // SQLITE_CANTOPEN
        return HistoryStore::tr("datoteka ne može da se otvori");
    case 26: // SQLITE_NOTADB
        return HistoryStore::tr("to nije SQLite baza");
    default:
        return error.databaseText().isEmpty() ? error.text() : error.databaseText();
    }
}

// Missing, Empty and Blank may become a new history, Ours is opened as it is, and the other three
// are refused with a reason. Empty is a file of zero bytes; Blank is a valid SQLite file of one
// page at most that carries no marks.
enum class Kind { Missing, Empty, Blank, Ours, Garbage, Foreign, Unusable };

struct Probe
{
    Kind kind = Kind::Unusable;
    QString reason;
};

// Takes up to 4 bytes, most significant first, as SQLite's header stores its numbers: 10 00 gives
// 0x1000, or 4096.
quint32 bigEndian(const unsigned char *bytes, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// What is at the path, from its first bytes alone: nothing SQLite does on
// opening (a journal, a -wal, a -shm) may happen to a file that is not ours.
Probe probe(const QString &path)
{
    // Open has claimed the path before this runs: closing the descriptor below would drop the
    // locks of another store in this process on the same file.
    const QByteArray name = QFile::encodeName(path);
    struct stat status{};
    if (::stat(name.constData(), &status) != 0) {
        if (errno != ENOENT)
            return {Kind::Unusable, systemReason(errno)};
        const QString folder = QFileInfo(path).absolutePath();
        if (!QFileInfo(folder).isDir())
            return {Kind::Unusable, HistoryStore::tr("fascikla %1 ne postoji").arg(folder)};
        return {Kind::Missing, {}};
    }
    if (S_ISDIR(status.st_mode))
        return {Kind::Unusable, systemReason(EISDIR)};
    if (!S_ISREG(status.st_mode))
        return {Kind::Unusable, HistoryStore::tr("to nije obična datoteka")};
    // Opened for writing although it is only read, so that a file without write permission is
    // refused here.
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {Kind::Unusable, systemReason(errno)};
    unsigned char header[100] = {};
    ssize_t got = 0;
    // A read may be cut short or interrupted, so it continues until the header is full or the file
    // ends. A file under 100 bytes leaves got smaller, which the check below counts as garbage.
    while (got < ssize_t(sizeof header)) {
        const ssize_t n = ::pread(fd, header + got, sizeof header - size_t(got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (status.st_size == 0)
        return {Kind::Empty, {}};
    const Probe garbage{Kind::Garbage, HistoryStore::tr("to nije SQLite baza")};
    // The 16 bytes compared are the 15 visible characters and the terminating zero, which is part
    // of SQLite's signature.
    if (got < ssize_t(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0)
        return garbage;
    if (bigEndian(header + 68, 4) == ApplicationId)
        return {Kind::Ours, {}};
    // The page size field has two bytes and cannot hold 65536, so the format writes 1 for it.
    qint64 pageSize = bigEndian(header + 16, 2);
    if (pageSize == 1)
        pageSize = 65536;
    // One page and no marks: a database with nothing in it, which could
    // also be ours, cut short before its first checkpoint.
    if (bigEndian(header + 60, 4) == 0 && bigEndian(header + 68, 4) == 0 && status.st_size <= pageSize)
        return {Kind::Blank, {}};
    return {Kind::Foreign, HistoryStore::tr("to je SQLite baza nečeg drugog, ne istorija releja")};
}

bool exec(QSqlDatabase &db, const QString &sql, QSqlError &error, QVariant *first = nullptr)
{
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        error = query.lastError();
        return false;
    }
    // The value of the first row, or a null QVariant when the statement gives no row. error is set
    // only on failure.
    if (first)
        *first = query.next() ? query.value(0) : QVariant();
    return true;
}

// The number of tables of ours there are.
bool countTables(QSqlDatabase &db, QSqlError &error, qint64 &count, bool oursOnly)
{
    // Without oursOnly each entry in the schema counts, indexes and views too, so 0 means a
    // database with nothing in it. With it only the tables lines and meta count, so a complete
    // history gives 2.
    QSqlQuery query(db);
    query.prepare(oursOnly ? QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = ? AND name IN (?, ?)")
                           : QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (oursOnly) {
        query.addBindValue(QStringLiteral("table"));
        query.addBindValue(QStringLiteral("lines"));
        query.addBindValue(QStringLiteral("meta"));
    }
    if (!query.exec() || !query.next()) {
        error = query.lastError();
        return false;
    }
    count = query.value(0).toLongLong();
    return true;
}

KeptLine readLine(const QSqlQuery &query)
{
    KeptLine line;
    line.Number = query.value(0).toLongLong();
    line.TimeMs = query.value(1).toLongLong();
    // Read through 64 bits because senders above 2147483647 are stored as positive numbers and
    // would not fit an int.
    line.Sender = quint32(query.value(2).toLongLong());
    line.Name = query.value(3).toString();
    line.Text = query.value(4).toString();
    line.Rename = query.value(5).toLongLong() != 0;
    return line;
}

// What one waiting line costs in memory, about.
qsizetype cost(const KeptLine &line)
{
    // Two bytes a character plus a flat 64 for the rest: a name of 10 and a text of 100 characters
    // cost 284. The same line must cost the same when it is added and when it is taken off, or the
    // byte counts drift.
    return (line.Name.size() + line.Text.size()) * qsizetype(sizeof(QChar)) + 64;
}

}

HistoryStore::HistoryStore(QObject *parent)
    : QObject(parent)
{
}

// stopping is set under the mutex, so the writer cannot miss it between its check and its wait.
// The path is released after the join, when the connection is closed and another store may open
// the file.
HistoryStore::~HistoryStore()
{
    if (writer.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        writer.join();
    }
    release();
}

bool HistoryStore::Open(const QString &file, Limits limits)
{
    if (open || writer.joinable()) {
        error = openError(file, HistoryStore::tr("istorija je već otvorena: %1").arg(path));
        return false;
    }
    path = file;
    error.clear();
    // The path is claimed before the thread starts, so a second store in this process is turned
    // away without touching the file. The failures that follow give the claim back through
    // release.
    const QString key = fileKey(path);
    {
        const std::lock_guard<std::mutex> lock(heldMutex);
        if (heldPaths().contains(key)) {
            error = openError(path, lockedReason());
            return false;
        }
        heldPaths().insert(key);
        heldKey = key;
    }
    // Qt keeps connections by name for the whole process, so each opening gets a name of its own.
    static std::atomic<quint64> connections{0};
    connection = QStringLiteral("brelvana-history-%1").arg(++connections);
    opening = Opening::Pending;
    try {
        writer = std::thread(&HistoryStore::run, this, limits);
    } catch (const std::system_error &e) {
        error = openError(path, QString::fromLocal8Bit(e.what()));
        release();
        return false;
    }
    Opening result;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The writer sets error and lastNumber before it changes opening under this mutex, so both
        // can be read here once the wait ends. The predicate also covers a writer that finished
        // before the wait began.
        done.wait(lock, [this] { return opening != Opening::Pending; });
        result = opening;
    }
    if (result == Opening::Refused) {
        writer.join();
        release();
        return false;
    }
    open = true;
    return true;
}

QString HistoryStore::Error() const
{
    return error;
}

QString HistoryStore::Path() const
{
    return path;
}

qint64 HistoryStore::LastNumber() const
{
    return lastNumber;
}

// Reads on the writer thread and waits for the result, so it can block on the disk. Lines appended
// just before are included, since a pass writes its batch before it runs jobs. The newest count
// lines are selected in descending order and then turned round to oldest first.
QList<KeptLine> HistoryStore::Recent(int count, qint64 sinceMs)
{
    QList<KeptLine> lines;
    if (!open || count <= 0)
        return lines;
    // The job captures locals by reference, which holds because runOnWriter returns only after the
    // job has run.
    runOnWriter([&](QSqlDatabase &db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT %1 FROM lines WHERE time >= ? ORDER BY number DESC LIMIT ?").arg(QLatin1String(Columns)));
        query.addBindValue(sinceMs);
        query.addBindValue(count);
        if (!query.exec()) {
            fail(HistoryStore::tr("istorija: ne mogu da čitam %1 (%2)").arg(path, sqlReason(query.lastError())));
            return;
        }
        while (query.next())
            lines.append(readLine(query));
        std::reverse(lines.begin(), lines.end());
    });
    return lines;
}

// Queues a line without waiting for the disk and gives the number it is kept under, or 0 when the
// store is not open. Once Open has returned, lastNumber is used on the caller's side only, which
// is why it needs no lock here; calls must come from one thread.
qint64 HistoryStore::Append(const KeptLine &line)
{
    if (!open)
        return 0;
    KeptLine kept = line;
    // Numbers must rise, as they are the primary key: after 41, a line that comes with 0 or 41
    // becomes 42, while 50 stays 50 and leaves a gap.
    if (kept.Number <= lastNumber)
        kept.Number = lastNumber + 1;
    lastNumber = kept.Number;
    const qsizetype size = cost(kept);
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // A full queue drops the new line, though its number stays used. The first drop wakes the
        // writer, which empties the queue and reports how many were lost.
        if (queued + size > QueueCap) {
            first = dropped == 0;
            ++dropped;
        } else {
            first = queue.isEmpty();
            if (first)
                firstQueued = Clock::now();
            queue.append(std::move(kept));
            queued += size;
        }
    }
    // The writer sleeps until a batch is due: one wake-up per batch.
    if (first)
        wake.notify_one();
    return lastNumber;
}

// The answer comes as a queued Found even when the store is closed, so the caller has the request
// number before the signal can arrive.
quint64 HistoryStore::After(qint64 after, int limit)
{
    const quint64 request = ++lastRequest;
    if (!open) {
        QMetaObject::invokeMethod(this, [this, request] { emit Found(request, {}); }, Qt::QueuedConnection);
        return request;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        asks.append(Ask{request, after, limit});
    }
    wake.notify_one();
    return request;
}

void HistoryStore::Flush()
{
    // An empty job still asks for a whole pass, so this returns once the writer has tried to write
    // the lines queued before it.
    runOnWriter({});
}

// Must not be called on the writer thread, which would wait for itself.
void HistoryStore::runOnWriter(std::function<void(QSqlDatabase &)> job)
{
    if (!open)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    if (job)
        jobs.append(std::move(job));
    // The writer notes passWanted when it takes the lists. If it is busy with pass 7 and this call
    // raises the count to 8, the end of pass 7 does not satisfy the wait; only a pass that took
    // this job sets passDone to 8.
    const quint64 pass = ++passWanted;
    wake.notify_one();
    done.wait(lock, [this, pass] { return passDone >= pass; });
}

void HistoryStore::release()
{
    // An empty key means nothing is held, so a second call, such as the destructor's after a
    // refused Open, does nothing.
    if (heldKey.isEmpty())
        return;
    const std::lock_guard<std::mutex> lock(heldMutex);
    heldPaths().remove(heldKey);
    heldKey.clear();
}

// The body of the writer thread: opens the database, reports the outcome to the waiting Open,
// serves until the store stops, and cleans up.
void HistoryStore::run(Limits limits)
{
    bool created = false;
    {
        QSqlDatabase db;
        // Noted before SQLite can create the file, so that only a file made by this attempt is
        // deleted after a refusal.
        created = !QFileInfo::exists(path);
        const bool ok = openDatabase(db, limits);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            opening = ok ? Opening::Ready : Opening::Refused;
        }
        done.notify_all();
        if (ok)
            serve(db, limits);
        else
            created = created && QFileInfo::exists(path);
        db.close();
    }
    // Qt wants no QSqlDatabase object left when a connection is removed, hence the inner block
    // that ends db's life first.
    QSqlDatabase::removeDatabase(connection);
    // A file this store made and then could not use is not left behind.
    if (created && opening == Opening::Refused) {
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(path + QLatin1String(suffix));
    }
}

bool HistoryStore::openDatabase(QSqlDatabase &db, const Limits &limits)
{
    const Probe found = probe(path);
    if (found.kind == Kind::Unusable || found.kind == Kind::Garbage || found.kind == Kind::Foreign) {
        error = openError(path, found.reason);
        return false;
    }
    QSqlError failure;
    const auto refuse = [this, &failure] {
        error = openError(path, sqlReason(failure));
        return false;
    };
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    if (!db.isValid()) {
        error = openError(path, HistoryStore::tr("nema Qt upravljača za SQLite (paket libqt6sql6-sqlite)"));
        return false;
    }
    db.setDatabaseName(path);
    // A relay that holds the file answers at once: the second one is told
    // instead of left waiting.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    if (!db.open()) {
        failure = db.lastError();
        return refuse();
    }
    // Before the first read, so that WAL runs without a -shm file and the
    // lock, once taken, is held until the store closes.
    if (!exec(db, QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"), failure))
        return refuse();

    Kind kind = found.kind;
    // SQLite is asked again because it also sees the -wal: a Blank file may have its mark and
    // tables still waiting there. Without the mark, a file that has anything in its schema is
    // someone else's, and an empty one is set up as new.
    if (kind == Kind::Blank || kind == Kind::Ours) {
        QVariant id;
        if (!exec(db, QStringLiteral("PRAGMA application_id"), failure, &id))
            return refuse();
        if (id.toLongLong() == ApplicationId) {
            kind = Kind::Ours;
        } else {
            qint64 tables = 0;
            if (!countTables(db, failure, tables, false))
                return refuse();
            if (tables > 0) {
                error = openError(path, HistoryStore::tr("to je SQLite baza nečeg drugog, ne istorija releja"));
                return false;
            }
            kind = Kind::Empty;
        }
    }
    if (kind == Kind::Ours) {
        QVariant version;
        if (!exec(db, QStringLiteral("PRAGMA user_version"), failure, &version))
            return refuse();
        if (version.toInt() > SchemaVersion) {
            error = openError(path, HistoryStore::tr("napravila ju je novija verzija releja"));
            return false;
        }
        qint64 tables = 0;
        if (!countTables(db, failure, tables, true))
            return refuse();
        if (tables != 2) {
            error = openError(path, HistoryStore::tr("u njoj nema tabela istorije"));
            return false;
        }
        if (!exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), failure))
            return refuse();
    } else {
        // auto_vacuum only takes before the first table; it lets the size
        // cap give pages back to the file system.
        if (!exec(db, QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"), failure)
            || !exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), failure))
            return refuse();
        // The marks and both tables are made in one transaction, so an interrupted setup leaves
        // none of them. The checkpoint has to come after the COMMIT, as it cannot run inside a
        // transaction.
        const QStringList schema{
            QStringLiteral("BEGIN IMMEDIATE"),
            QStringLiteral("PRAGMA application_id=%1").arg(ApplicationId),
            QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion),
            QStringLiteral("CREATE TABLE lines(number INTEGER PRIMARY KEY, time INTEGER NOT NULL, "
                           "sender INTEGER NOT NULL, name TEXT, text TEXT, rename INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX lines_time ON lines(time)"),
            // The highest number ever kept: numbers are not reused even
            // when every line has been deleted.
            QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)"),
            QStringLiteral("COMMIT"),
            // The header with our mark reaches the main file at once.
            QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"),
        };
        for (const QString &sql : schema) {
            if (!exec(db, sql, failure)) {
                // The rollback gets an error variable of its own, so that refuse still reports the
                // statement that failed first.
                QSqlError ignored;
                exec(db, QStringLiteral("ROLLBACK"), ignored);
                return refuse();
            }
        }
    }
    // A write transaction takes the exclusive lock, kept from now on.
    if (!exec(db, QStringLiteral("BEGIN IMMEDIATE"), failure) || !exec(db, QStringLiteral("COMMIT"), failure))
        return refuse();

    QVariant size;
    // In WAL mode NORMAL does not sync at each commit: a power cut can lose the latest batches but
    // does not corrupt the database.
    if (!exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), failure)
        || !exec(db, QStringLiteral("PRAGMA page_size"), failure, &size))
        return refuse();
    // Never zero, because the WAL size is worked out by dividing by it.
    pageSize = qMax<qint64>(512, size.toLongLong());
    // A small cap gets a WAL to match, so the two files together stay near it.
    qint64 walPages = 1000;
    // A tenth of the cap, in pages: with pages of 4096 bytes, 10 MiB gives 256, while 1 GiB would
    // give 26214 and is held to 1000.
    if (limits.MaxBytes > 0)
        walPages = std::clamp<qint64>(limits.MaxBytes / pageSize / 10, 16, 1000);
    if (!exec(db, QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(walPages), failure)
        || !exec(db, QStringLiteral("PRAGMA journal_size_limit=%1").arg(walPages * pageSize), failure))
        return refuse();

    // The larger of the two counts: if retention has emptied lines and meta says 900, the next
    // line still gets 901.
    QSqlQuery last(db);
    last.prepare(QStringLiteral("SELECT max(coalesce((SELECT max(number) FROM lines), 0), "
                                "coalesce((SELECT value FROM meta WHERE key = ?), 0))"));
    last.addBindValue(QStringLiteral("last"));
    if (!last.exec() || !last.next()) {
        failure = last.lastError();
        return refuse();
    }
    lastNumber = last.value(0).toLongLong();
    return true;
}

// Each turn of the loop is one pass: wait, take what has gathered, work without the lock, report
// the pass as done. The order inside a pass matters: lines are written before asks and jobs, so
// both see what was queued ahead of them.
void HistoryStore::serve(QSqlDatabase &db, const Limits &limits)
{
    // The first pass trims what is past the limits already.
    Clock::time_point nextRetention = Clock::now();
    Clock::time_point retryAt = nextRetention;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Stop, asks, jobs, flushes and drops start a pass at once. Queued lines alone wait until
        // the oldest is BatchDelay old, and an idle writer wakes for retention or for a retry.
        while (!stopping && asks.isEmpty() && jobs.isEmpty() && passWanted == passDone && dropped == 0) {
            Clock::time_point deadline = nextRetention;
            if (!queue.isEmpty())
                deadline = std::min(deadline, firstQueued + BatchDelay);
            if (!unwritten.isEmpty())
                deadline = std::min(deadline, retryAt);
            if (Clock::now() >= deadline)
                break;
            wake.wait_until(lock, deadline);
        }
        // The lists are swapped out under the lock and handled without it, so Append does not wait
        // for the disk.
        QList<KeptLine> batch;
        batch.swap(queue);
        queued = 0;
        QList<Ask> asked;
        asked.swap(asks);
        QList<std::function<void(QSqlDatabase &)>> work;
        work.swap(jobs);
        const qint64 lost = std::exchange(dropped, 0);
        const quint64 pass = passWanted;
        // Read together with the lists: when it is true, this batch holds the last lines there
        // will be, and the loop may end after it.
        const bool last = stopping;
        lock.unlock();

        qint64 lostHere = 0;
        for (KeptLine &line : batch) {
            unwrittenBytes += cost(line);
            unwritten.append(std::move(line));
        }
        // Under a disk that keeps failing, the oldest waiting lines go first.
        while (unwrittenBytes > QueueCap && !unwritten.isEmpty()) {
            unwrittenBytes -= cost(unwritten.first());
            unwritten.removeFirst();
            ++lostHere;
        }
        if (lost + lostHere > 0)
            fail(HistoryStore::tr("istorija: disk ne stiže, %1 redova nije upisano u %2")
                     .arg(lost + lostHere)
                     .arg(path));
        // Lines left by a failed write are tried again in any later pass; retryAt only makes sure
        // that one comes. wrote means a write was tried, not that it succeeded.
        const bool wrote = !unwritten.isEmpty();
        if (wrote) {
            if (writeLines(db, unwritten)) {
                unwritten.clear();
                unwrittenBytes = 0;
                failing = false;
            } else {
                retryAt = Clock::now() + RetryDelay;
            }
        }
        for (const Ask &ask : std::as_const(asked))
            answer(db, ask);
        for (const auto &job : std::as_const(work))
            job(db);
        const bool due = Clock::now() >= nextRetention;
        if (due)
            nextRetention = Clock::now() + RetentionPeriod;
        if (due || wrote)
            keepWithin(db, limits, due);

        lock.lock();
        // Set to the count taken at the start, not to the current passWanted, which callers may
        // have raised since.
        passDone = pass;
        done.notify_all();
        if (last)
            return;
    }
}

// Writes the whole list or nothing, so the caller can keep it and try again without making
// duplicates. The list must not be empty, as its last number goes into meta.
bool HistoryStore::writeLines(QSqlDatabase &db, const QList<KeptLine> &lines)
{
    const auto failed = [this, &db](const QSqlError &cause) {
        db.rollback();
        // A failing disk is reported once; serve clears the flag after a write that succeeds, and
        // the next failure is reported again.
        if (!std::exchange(failing, true))
            fail(HistoryStore::tr("istorija: ne mogu da upišem u %1 (%2); čuvam redove i pokušavam ponovo")
                     .arg(path, sqlReason(cause)));
        return false;
    };
    if (!db.transaction())
        return failed(db.lastError());
    {
        QSqlQuery insert(db);
        if (!insert.prepare(QStringLiteral("INSERT INTO lines(%1) VALUES (?, ?, ?, ?, ?, ?)").arg(QLatin1String(Columns))))
            return failed(insert.lastError());
        for (const KeptLine &line : lines) {
            insert.addBindValue(line.Number);
            insert.addBindValue(line.TimeMs);
            insert.addBindValue(qint64(line.Sender));
            insert.addBindValue(line.Name);
            insert.addBindValue(line.Text);
            insert.addBindValue(line.Rename ? 1 : 0);
            if (!insert.exec())
                return failed(insert.lastError());
        }
        QSqlQuery meta(db);
        meta.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES (?, ?)"));
        meta.addBindValue(QStringLiteral("last"));
        // Numbers rise through the list, so the last line has the highest.
        meta.addBindValue(lines.last().Number);
        if (!meta.exec())
            return failed(meta.lastError());
    }
    if (!db.commit())
        return failed(db.lastError());
    return true;
}

// Gives at most ask.limit lines, oldest first, from the file and then from those still unwritten.
// With a limit of 256 and 200 found in the file, up to 56 waiting lines fill the page.
void HistoryStore::answer(QSqlDatabase &db, const Ask &ask)
{
    QList<KeptLine> lines;
    if (ask.limit > 0) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT %1 FROM lines WHERE number > ? ORDER BY number LIMIT ?").arg(QLatin1String(Columns)));
        query.addBindValue(ask.after);
        query.addBindValue(ask.limit);
        if (query.exec()) {
            while (query.next())
                lines.append(readLine(query));
        } else {
            fail(HistoryStore::tr("istorija: ne mogu da čitam %1 (%2)").arg(path, sqlReason(query.lastError())));
        }
        // Lines a failed write left are newer than any in the file.
        const qint64 above = lines.isEmpty() ? ask.after : lines.last().Number;
        for (const KeptLine &line : std::as_const(unwritten)) {
            if (lines.size() >= ask.limit)
                break;
            if (line.Number > above)
                lines.append(line);
        }
    }
    QMetaObject::invokeMethod(this, [this, request = ask.request, lines] { emit Found(request, lines); },
                              Qt::QueuedConnection);
}

// Deletes by age when byAge is set, by size whenever there is a cap, and then gives the freed
// pages back to the file system. A limit of 0 or less switches that rule off.
void HistoryStore::keepWithin(QSqlDatabase &db, const Limits &limits, bool byAge)
{
    const auto trouble = [this](const QSqlError &cause) {
        fail(HistoryStore::tr("istorija: ne mogu da skratim %1 (%2)").arg(path, sqlReason(cause)));
    };
    bool removed = false;
    if (byAge && limits.Days > 0) {
        // Widened before multiplying: 30 days are 2592000000 milliseconds, more than an int holds.
        const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - qint64(limits.Days) * 24 * 3600 * 1000;
        QSqlQuery old(db);
        old.prepare(QStringLiteral("DELETE FROM lines WHERE number IN (SELECT number FROM lines WHERE time < ? LIMIT ?)"));
        // Each run is a transaction of its own, and the loop ends when nothing was deleted: 25000
        // old lines take runs of 10000, 10000 and 5000, then one that finds none.
        for (;;) {
            old.addBindValue(cutoff);
            old.addBindValue(DeleteChunk);
            if (!old.exec()) {
                trouble(old.lastError());
                break;
            }
            if (old.numRowsAffected() <= 0)
                break;
            removed = true;
        }
    }
    if (limits.MaxBytes > 0) {
        const auto pages = [&db](const QString &pragma, QSqlError &failure) {
            QVariant value;
            return exec(db, pragma, failure, &value) ? value.toLongLong() : -1;
        };
        QSqlError failure;
        qint64 total = pages(QStringLiteral("PRAGMA page_count"), failure);
        if (total < 0)
            trouble(failure);
        // Down to nine tenths, so that the next few batches do not trim again.
        const qint64 target = limits.MaxBytes / 10 * 9;
        if (total * pageSize > limits.MaxBytes) {
            for (;;) {
                const qint64 free = pages(QStringLiteral("PRAGMA freelist_count"), failure);
                if (free < 0 || total < 0) {
                    trouble(failure);
                    break;
                }
                // Deleting moves pages to the free list without shortening the file, so progress
                // is measured by the pages in use.
                if ((total - free) * pageSize <= target)
                    break;
                QSqlQuery range(db);
                if (!range.exec(QStringLiteral("SELECT min(number), max(number) FROM lines")) || !range.next()) {
                    trouble(range.lastError());
                    break;
                }
                if (range.value(0).isNull())
                    break;
                const qint64 first = range.value(0).toLongLong();
                // About a tenth of the number range at a time: for 1 to 5000 the step is 500 and
                // numbers below 501 go. It is at least 1, so each round removes the oldest line,
                // and at most DeleteChunk.
                const qint64 step = std::clamp<qint64>((range.value(1).toLongLong() - first + 1) / 10, 1, DeleteChunk);
                QSqlQuery oldest(db);
                oldest.prepare(QStringLiteral("DELETE FROM lines WHERE number < ?"));
                oldest.addBindValue(first + step);
                if (!oldest.exec()) {
                    trouble(oldest.lastError());
                    break;
                }
                removed = true;
                total = pages(QStringLiteral("PRAGMA page_count"), failure);
            }
        }
    }
    if (!removed)
        return;
    // Every step of incremental_vacuum gives one page back, and Qt steps a
    // statement with no columns only once: one exec a free page, in one
    // transaction.
    QSqlError failure;
    QVariant free;
    if (!exec(db, QStringLiteral("PRAGMA freelist_count"), failure, &free) || !db.transaction()) {
        trouble(failure);
        return;
    }
    QSqlQuery vacuum(db);
    vacuum.prepare(QStringLiteral("PRAGMA incremental_vacuum(1)"));
    // The count taken before the transaction bounds the loop, which stops early if a step fails;
    // the pages already given back are still committed.
    for (qint64 left = free.toLongLong(); left > 0; --left) {
        if (!vacuum.exec()) {
            trouble(vacuum.lastError());
            break;
        }
    }
    // The statement is closed first, so that it is not still active when the transaction commits.
    vacuum.finish();
    if (!db.commit()) {
        trouble(db.lastError());
        db.rollback();
    }
    // In WAL mode the main file shrinks only when a checkpoint carries the change over; TRUNCATE
    // empties the -wal as well.
    if (!exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), failure))
        trouble(failure);
}

// Called on the writer thread. It takes the mutex itself, so callers must not hold it; serve
// reports only after unlocking.
void HistoryStore::fail(const QString &message)
{
    bool last = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        last = stopping;
    }
    // Nobody is left to hear the signal of a store being destroyed.
    if (last)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    QMetaObject::invokeMethod(this, [this, message] { emit Failed(message); }, Qt::QueuedConnection);
}
