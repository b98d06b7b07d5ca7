#include "core/history/HistoryStore.h"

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
constexpr auto RetentionPeriod = 60s;
constexpr auto RetryDelay = 2s;
// How often the file is looked at for having been removed, replaced,
// truncated or overwritten behind the store's back.
constexpr auto CheckPeriod = 1s;
// Lines dropped under a failing disk are told at most this often.
constexpr auto LostNotePeriod = 10s;
// Rows one delete takes at most, so that the WAL stays small and an ask
// waits for no long transaction.
constexpr qint64 DeleteChunk = 10000;
// What one transaction writes at most.
constexpr qsizetype WriteChunkLines = 2000;
constexpr qsizetype WriteChunkBytes = 2 * 1024 * 1024;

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

// SQLITE_CORRUPT and SQLITE_NOTADB, primary codes: the file is not what
// it was, unlike a full disk or a failed write, which may pass.
bool corrupt(const QSqlError &error)
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    return code == 11 || code == 26;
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
        done.wait(lock, [this] { return opening != Opening::Pending; });
        result = opening;
    }
    if (result == Opening::Refused) {
        writer.join();
        release();
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        lastNumber = handed;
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

QList<KeptLine> HistoryStore::Recent(int count, qint64 sinceMs)
{
    QList<KeptLine> lines;
    if (!open || count <= 0)
        return lines;
    runOnWriter([&](QSqlDatabase &db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT %1 FROM lines WHERE time >= ? ORDER BY number DESC LIMIT ?").arg(QLatin1String(Columns)));
        query.addBindValue(sinceMs);
        query.addBindValue(count);
        if (!query.exec()) {
            noteError(query.lastError());
            fail(HistoryStore::tr("istorija: ne mogu da čitam %1 (%2)").arg(path, sqlReason(query.lastError())));
            return;
        }
        while (query.next())
            lines.append(readLine(query));
        std::reverse(lines.begin(), lines.end());
        // What the relay holds from the start: a new file gets it too.
        if (written.empty())
            remember(lines);
    });
    return lines;
}

qint64 HistoryStore::Append(const KeptLine &line)
{
    if (!open)
        return 0;
    KeptLine kept = line;
    if (kept.Number <= lastNumber)
        kept.Number = lastNumber + 1;
    lastNumber = kept.Number;
    const qsizetype size = cost(kept);
    bool first = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        handed = lastNumber;
        // The writer keeps the reservation half a block ahead; only a burst
        // of half a block within one of its passes waits here, for the one
        // small write that makes the number safe to send.
        if (reserving && handed + ReserveBlock / 2 > reserved) {
            wake.notify_one();
            if (handed > reserved)
                done.wait(lock, [this] { return handed <= reserved || !reserving; });
        }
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

void HistoryStore::run(Limits limits)
{
    const bool created = !QFileInfo::exists(path);
    QSqlDatabase db;
    const bool ok = openDatabase(db, limits);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        opening = ok ? Opening::Ready : Opening::Refused;
    }
    done.notify_all();
    if (ok)
        serve(db, limits);
    closeDatabase(db);
    // Only now: closing it while SQLite held the file would drop its locks.
    if (fileFd >= 0)
        ::close(std::exchange(fileFd, -1));
    // A file this store made and then could not use is not left behind.
    if (created && !ok) {
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(path + QLatin1String(suffix));
    }
}

void HistoryStore::closeDatabase(QSqlDatabase &db)
{
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection);
}

bool HistoryStore::openDatabase(QSqlDatabase &db, const Limits &limits)
{
    // Why the file cannot be used, for the log and for the next write.
    const auto refuseWith = [this](const QString &why) {
        error = openError(path, writeError = why);
        return false;
    };
    const Probe found = probe(path);
    if (found.kind == Kind::Unusable || found.kind == Kind::Garbage || found.kind == Kind::Foreign)
        return refuseWith(found.reason);
    const QByteArray name = QFile::encodeName(path);
    if (fileFd < 0) {
        // Made here rather than by SQLite, which would give it 0644 less the
        // umask; its -wal and -journal take the mode of the file.
        fileFd = found.kind == Kind::Missing
            ? ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600)
            : ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        struct stat status{};
        if (fileFd < 0 || ::fstat(fileFd, &status) != 0)
            return refuseWith(systemReason(errno));
        fileDevice = status.st_dev;
        fileInode = status.st_ino;
    }
    QSqlError failure;
    const auto refuse = [&refuseWith, this, &failure] {
        noteError(failure);
        return refuseWith(sqlReason(failure));
    };
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    if (!db.isValid())
        return refuseWith(HistoryStore::tr("nema Qt upravljača za SQLite (paket libqt6sql6-sqlite)"));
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
            if (tables > 0)
                return refuseWith(HistoryStore::tr("to je SQLite baza nečeg drugog, ne istorija releja"));
            kind = Kind::Empty;
        }
    }
    if (kind == Kind::Ours) {
        QVariant version;
        if (!exec(db, QStringLiteral("PRAGMA user_version"), failure, &version))
            return refuse();
        if (version.toInt() > SchemaVersion)
            return refuseWith(HistoryStore::tr("napravila ju je novija verzija releja"));
        qint64 tables = 0;
        if (!countTables(db, failure, tables, true))
            return refuse();
        if (tables != 2)
            return refuseWith(HistoryStore::tr("u njoj nema tabela istorije"));
        if (!exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), failure))
            return refuse();
    } else {
        // auto_vacuum only takes before the first table; it lets the size
        // cap give pages back to the file system.
        if (!exec(db, QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"), failure)
            || !exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), failure))
            return refuse();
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
    if (!exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), failure)
        || !exec(db, QStringLiteral("PRAGMA page_size"), failure, &size))
        return refuse();
    pageSize = qMax<qint64>(512, size.toLongLong());
    // A small cap gets a WAL to match, so the two files together stay near it.
    qint64 walPages = 1000;
    if (limits.MaxBytes > 0)
        walPages = std::clamp<qint64>(limits.MaxBytes / pageSize / 10, 16, 1000);
    if (!exec(db, QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(walPages), failure)
        || !exec(db, QStringLiteral("PRAGMA journal_size_limit=%1").arg(walPages * pageSize), failure))
        return refuse();

    // Numbers go on above any this file ever reserved: a relay killed
    // outright may have sent all of them.
    QSqlQuery last(db);
    last.prepare(QStringLiteral("SELECT max(coalesce((SELECT max(number) FROM lines), 0), "
                                "coalesce((SELECT max(value) FROM meta WHERE key IN (?, ?)), 0))"));
    last.addBindValue(QStringLiteral("last"));
    last.addBindValue(QStringLiteral("reserved"));
    if (!last.exec() || !last.next()) {
        failure = last.lastError();
        return refuse();
    }
    qint64 above = last.value(0).toLongLong();
    last.finish();
    {
        // A new file after a damaged one reserves from what was handed out.
        const std::lock_guard<std::mutex> lock(mutex);
        above = std::max(above, handed);
        handed = above;
        reserved = above;
    }
    // A disk that cannot take it now is tried again with the first lines.
    reserve(db, above + ReserveBlock);
    noteSize();
    return true;
}

bool HistoryStore::reserve(QSqlDatabase &db, qint64 upTo)
{
    QSqlQuery meta(db);
    meta.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES (?, ?)"));
    meta.addBindValue(QStringLiteral("reserved"));
    meta.addBindValue(upTo);
    const bool ok = meta.exec();
    if (!ok) {
        noteError(meta.lastError());
        writeError = sqlReason(meta.lastError());
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (ok)
            reserved = std::max(reserved, upTo);
        reserving = ok;
    }
    done.notify_all();
    return ok;
}

bool HistoryStore::noteError(const QSqlError &error)
{
    if (!corrupt(error))
        return false;
    if (corruption.isEmpty())
        corruption = sqlReason(error);
    return true;
}

void HistoryStore::remember(const QList<KeptLine> &lines)
{
    for (const KeptLine &line : lines) {
        writtenBytes += cost(line);
        written.push_back(line);
    }
    while (!written.empty() && (written.size() > size_t(RememberedLines) || writtenBytes > RememberedBytes)) {
        writtenBytes -= cost(written.front());
        written.pop_front();
    }
}

void HistoryStore::noteSize()
{
    struct stat status{};
    if (fileFd >= 0 && ::fstat(fileFd, &status) == 0)
        fileSize = status.st_size;
}

QString HistoryStore::damage() const
{
    if (fileFd < 0)
        return {};
    struct stat status{};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT ? HistoryStore::tr("obrisana") : QString();
    if (status.st_dev != fileDevice || status.st_ino != fileInode)
        return HistoryStore::tr("zamenjena drugom datotekom");
    struct stat held{};
    if (::fstat(fileFd, &held) == 0 && held.st_size < fileSize)
        return HistoryStore::tr("skraćena (%1 bajtova umesto %2)").arg(held.st_size).arg(fileSize);
    unsigned char header[72] = {};
    const ssize_t got = ::pread(fileFd, header, sizeof header, 0);
    if (got == ssize_t(sizeof header)
        && (std::memcmp(header, "SQLite format 3", 16) != 0 || bigEndian(header + 68, 4) != ApplicationId))
        return HistoryStore::tr("prepisana nečim što nije istorija");
    if (got >= 0 && got < ssize_t(sizeof header) && held.st_size >= ssize_t(sizeof header))
        return HistoryStore::tr("prepisana nečim što nije istorija");
    return {};
}

bool HistoryStore::replaceFile(QSqlDatabase &db, const Limits &limits, const QString &what)
{
    // Renamed before SQLite lets go, so that what it does as it closes
    // (a checkpoint, removing the -wal) stays with the bad file.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".broken-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".broken-%1-%2").arg(stamp).arg(n);
    bool moved = false;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const QByteArray from = QFile::encodeName(path + QLatin1String(suffix));
        const QByteArray to = QFile::encodeName(aside + QLatin1String(suffix));
        if (::rename(from.constData(), to.constData()) == 0 && !*suffix)
            moved = true;
    }
    closeDatabase(db);
    if (fileFd >= 0)
        ::close(std::exchange(fileFd, -1));
    corruption.clear();
    reconnect = false;

    // Everything memory has goes to the new file, written or not.
    QList<KeptLine> lines(written.begin(), written.end());
    for (KeptLine &line : unwritten)
        lines.append(std::move(line));
    written.clear();
    writtenBytes = 0;
    unwritten = std::move(lines);
    unwrittenBytes = 0;
    for (const KeptLine &line : std::as_const(unwritten))
        unwrittenBytes += cost(line);
    restoring = true;

    const QString where = moved ? aside : HistoryStore::tr("(nije bilo šta da se skloni)");
    if (!openDatabase(db, limits)) {
        fail(HistoryStore::tr("istorija: %1 je %2 dok je relej radio; loša je sklonjena u %3, ali nova ne može da se "
                              "napravi: %4; čuvam %5 redova u memoriji i pokušavam ponovo")
                 .arg(path, what, where, error)
                 .arg(unwritten.size()));
        failing = true;
        reconnect = true;
        return false;
    }
    fail(HistoryStore::tr("istorija: %1 je %2 dok je relej radio; loša je sklonjena u %3, a nova datoteka počinje "
                          "sa %4 redova koje relej ima u memoriji")
             .arg(path, what, where)
             .arg(unwritten.size()));
    return true;
}

void HistoryStore::serve(QSqlDatabase &db, const Limits &limits)
{
    // The first pass trims what is past the limits already.
    Clock::time_point nextRetention = Clock::now();
    Clock::time_point retryAt = nextRetention;
    Clock::time_point nextCheck = nextRetention + CheckPeriod;
    Clock::time_point nextLostNote = nextRetention;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        while (!stopping && asks.isEmpty() && jobs.isEmpty() && passWanted == passDone && dropped == 0
               && !(reserving && handed + ReserveBlock / 2 > reserved)) {
            Clock::time_point deadline = std::min(nextRetention, nextCheck);
            if (!queue.isEmpty())
                deadline = std::min(deadline, firstQueued + BatchDelay);
            if (!unwritten.isEmpty() || failing || !reserving)
                deadline = std::min(deadline, retryAt);
            if (Clock::now() >= deadline)
                break;
            wake.wait_until(lock, deadline);
        }
        QList<KeptLine> batch;
        batch.swap(queue);
        queued = 0;
        QList<Ask> asked;
        asked.swap(asks);
        QList<std::function<void(QSqlDatabase &)>> work;
        work.swap(jobs);
        const qint64 lost = std::exchange(dropped, 0);
        const quint64 pass = passWanted;
        const bool last = stopping;
        const qint64 upTo = handed;
        const bool reserveDue = handed + ReserveBlock / 2 > reserved;
        lock.unlock();

        // Anything done to the file since the last pass, before this one
        // writes to it.
        Clock::time_point now = Clock::now();
        nextCheck = now + CheckPeriod;
        if (const QString what = damage(); !what.isEmpty())
            replaceFile(db, limits, what);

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
        lostTotal += lost + lostHere;
        lostUntold += lost + lostHere;

        bool wrote = false;
        if (!failing || last || now >= retryAt) {
            const auto trouble = [&](const QString &reason) {
                if (!std::exchange(failing, true))
                    fail(HistoryStore::tr("istorija: ne mogu da upišem u %1 (%2); čuvam redove i pokušavam ponovo")
                             .arg(path, reason));
                retryAt = Clock::now() + RetryDelay;
                // Nor does the relay wait for a reservation meanwhile.
                {
                    const std::lock_guard<std::mutex> held(mutex);
                    reserving = false;
                }
                done.notify_all();
            };
            const auto recovered = [&](qsizetype waiting) {
                if (!std::exchange(failing, false))
                    return;
                QString told = HistoryStore::tr("istorija: upis u %1 opet radi; upisano je %2 redova koji su čekali")
                                   .arg(path)
                                   .arg(waiting);
                if (lostTotal > 0)
                    told += HistoryStore::tr("; %1 redova nije stalo u memoriju i nije upisano").arg(lostTotal);
                fail(told);
                lostTotal = lostUntold = 0;
            };
            bool ready = true;
            // A new file that could not be made after a damaged one.
            if (reconnect) {
                closeDatabase(db);
                ready = openDatabase(db, limits);
                if (ready)
                    reconnect = false;
                else
                    trouble(writeError);
            }
            if (ready && reserveDue && !reserve(db, upTo + ReserveBlock)) {
                ready = false;
                trouble(writeError);
            }
            if (ready && !unwritten.isEmpty()) {
                wrote = true;
                const qsizetype waiting = unwritten.size();
                if (writeWaiting(db))
                    recovered(waiting);
                else if (corruption.isEmpty())
                    trouble(writeError);
            } else if (ready) {
                recovered(0);
            }
        }
        if (lostUntold > 0 && now >= nextLostNote) {
            fail(HistoryStore::tr("istorija: disk ne stiže, %1 redova nije upisano u %2").arg(lostUntold).arg(path));
            lostUntold = 0;
            nextLostNote = now + LostNotePeriod;
        }
        for (const Ask &ask : std::as_const(asked))
            answer(db, ask);
        for (const auto &job : std::as_const(work))
            job(db);
        const bool due = Clock::now() >= nextRetention;
        if (due)
            nextRetention = Clock::now() + RetentionPeriod;
        if (!failing && (due || wrote))
            keepWithin(db, limits, due);
        // SQLite found the file corrupt: the same as a damage seen from outside.
        if (!corruption.isEmpty()) {
            if (replaceFile(db, limits, HistoryStore::tr("oštećena (%1)").arg(corruption)))
                writeWaiting(db);
        }
        // Told the next relay: no number above these was handed out.
        if (last && !failing && unwritten.isEmpty())
            reserve(db, upTo);
        // What never reached the file is counted as it goes.
        if (last && (!unwritten.isEmpty() || lostUntold > 0))
            fail(HistoryStore::tr("istorija: disk ne stiže, %1 redova nije upisano u %2")
                     .arg(unwritten.size() + lostUntold)
                     .arg(path));
        noteSize();

        lock.lock();
        passDone = pass;
        done.notify_all();
        if (last)
            return;
    }
}

bool HistoryStore::writeWaiting(QSqlDatabase &db)
{
    // In transactions of a bounded size: what waited through a full disk
    // may be more than the space that came back holds at once, and what
    // fits is kept rather than rolled back with the rest.
    qsizetype done = 0;
    bool ok = true;
    while (done < unwritten.size()) {
        qsizetype end = done;
        qsizetype bytes = 0;
        while (end < unwritten.size() && end - done < WriteChunkLines && bytes < WriteChunkBytes)
            bytes += cost(unwritten.at(end++));
        const QList<KeptLine> chunk = unwritten.mid(done, end - done);
        if (!writeLines(db, chunk, restoring)) {
            ok = false;
            break;
        }
        remember(chunk);
        unwrittenBytes -= bytes;
        done = end;
    }
    unwritten.remove(0, done);
    if (ok) {
        unwrittenBytes = 0;
        restoring = false;
    }
    return ok;
}

bool HistoryStore::writeLines(QSqlDatabase &db, const QList<KeptLine> &lines, bool again)
{
    const auto failed = [this, &db](const QSqlError &cause) {
        db.rollback();
        noteError(cause);
        writeError = sqlReason(cause);
        return false;
    };
    if (!db.transaction())
        return failed(db.lastError());
    {
        QSqlQuery insert(db);
        const QString verb = again ? QStringLiteral("INSERT OR IGNORE") : QStringLiteral("INSERT");
        if (!insert.prepare(QStringLiteral("%1 INTO lines(%2) VALUES (?, ?, ?, ?, ?, ?)").arg(verb, QLatin1String(Columns))))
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
        qint64 highest = 0;
        for (const KeptLine &line : lines)
            highest = std::max(highest, line.Number);
        meta.addBindValue(highest);
        if (!meta.exec())
            return failed(meta.lastError());
    }
    if (!db.commit())
        return failed(db.lastError());
    return true;
}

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
            noteError(query.lastError());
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

void HistoryStore::keepWithin(QSqlDatabase &db, const Limits &limits, bool byAge)
{
    const auto trouble = [this](const QSqlError &cause) {
        if (!noteError(cause))
            fail(HistoryStore::tr("istorija: ne mogu da skratim %1 (%2)").arg(path, sqlReason(cause)));
    };
    bool removed = false;
    if (byAge && limits.Days > 0) {
        const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - qint64(limits.Days) * 24 * 3600 * 1000;
        QSqlQuery old(db);
        old.prepare(QStringLiteral("DELETE FROM lines WHERE number IN (SELECT number FROM lines WHERE time < ? LIMIT ?)"));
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
    for (qint64 left = free.toLongLong(); left > 0; --left) {
        if (!vacuum.exec()) {
            trouble(vacuum.lastError());
            break;
        }
    }
    vacuum.finish();
    if (!db.commit()) {
        trouble(db.lastError());
        db.rollback();
    }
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
