#include "HistoryStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

constexpr qint64 Day = 24LL * 3600 * 1000;

KeptLine line(const QString &text, qint64 timeMs = QDateTime::currentMSecsSinceEpoch())
{
    KeptLine kept;
    kept.TimeMs = timeMs;
    kept.Sender = 7;
    kept.Name = QStringLiteral("Mila");
    kept.Text = text;
    return kept;
}

QList<qint64> numbers(const QList<KeptLine> &lines)
{
    QList<qint64> result;
    for (const KeptLine &kept : lines)
        result.append(kept.Number);
    return result;
}

QList<qint64> range(qint64 first, qint64 last)
{
    QList<qint64> result;
    for (qint64 n = first; n <= last; ++n)
        result.append(n);
    return result;
}

// The answer to one After(), and the thread it came in.
struct Answer
{
    QList<KeptLine> lines;
    QThread *thread = nullptr;
};

std::optional<Answer> askAfter(HistoryStore &store, qint64 after, int limit)
{
    std::optional<Answer> answer;
    quint64 wanted = 0;
    QObject context;
    QObject::connect(&store, &HistoryStore::Found, &context, [&](quint64 request, const QList<KeptLine> &lines) {
        if (request == wanted)
            answer = Answer{lines, QThread::currentThread()};
    });
    wanted = store.After(after, limit);
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 20000))
        return std::nullopt;
    return answer;
}

QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

QStringList listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// A database of some other program, as that program would leave it.
void writeForeignDatabase(const QString &path, bool wal)
{
    const QString name = QStringLiteral("foreign-%1").arg(wal);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        if (wal)
            QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE contacts(name TEXT, phone TEXT)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO contacts VALUES ('Ana', '011')")));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Run as "tst_store hold PATH": holds a history file for the test in
// another process, until its standard input closes.
int hold(const QString &path)
{
    HistoryStore store;
    if (!store.Open(path)) {
        std::fprintf(stderr, "%s\n", qPrintable(store.Error()));
        return 1;
    }
    store.Append(line(QStringLiteral("iz drugog procesa")));
    store.Flush();
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

}

class tst_store : public QObject
{
    Q_OBJECT

private slots:
    void after_data();
    void after();
    void recent_data();
    void recent();
    void numbersContinueAcrossReopen();
    void numbersSurviveDeletingEverything();
    void oldLinesGo();
    void sizeCapKeepsNewest();
    void refused_data();
    void refused();
    void lockedByAnotherProcess();
    void unopenedStoreAnswersEmpty();

private:
    QTemporaryDir dir;
    QString file(const QString &name) const { return dir.filePath(name); }
};

void tst_store::after_data()
{
    QTest::addColumn<qint64>("after");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QList<qint64>>("expected");
    QTest::newRow("before everything") << qint64(0) << 100 << range(1, 5);
    QTest::newRow("before everything, limited") << qint64(0) << 2 << range(1, 2);
    QTest::newRow("in the middle") << qint64(2) << 100 << range(3, 5);
    QTest::newRow("in the middle, limited") << qint64(2) << 1 << range(3, 3);
    QTest::newRow("the last") << qint64(5) << 100 << QList<qint64>{};
    QTest::newRow("past the last") << qint64(9) << 100 << QList<qint64>{};
    QTest::newRow("no limit") << qint64(0) << 0 << QList<qint64>{};
}

void tst_store::after()
{
    QFETCH(qint64, after);
    QFETCH(int, limit);
    QFETCH(QList<qint64>, expected);
    const QString path = file(QStringLiteral("after-%1-%2.db").arg(after).arg(limit));
    // Recent times: lines past the default thirty days would be trimmed
    // by the reopened store's first pass.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<KeptLine> appended;
    for (int i = 1; i <= 5; ++i) {
        KeptLine kept = line(QStringLiteral("red %1 — čćžšđ \"'; DROP TABLE lines;").arg(i), now - (6 - i) * 1000);
        kept.Sender = quint32(i);
        kept.Name = i == 3 ? QString() : QStringLiteral("Ime %1").arg(i);
        kept.Rename = i == 4;
        kept.Number = i;
        appended.append(kept);
    }
    const auto check = [&](HistoryStore &store) {
        const std::optional<Answer> answer = askAfter(store, after, limit);
        QVERIFY(answer);
        QCOMPARE(answer->thread, QThread::currentThread());
        QCOMPARE(numbers(answer->lines), expected);
        for (const KeptLine &got : answer->lines) {
            const KeptLine &sent = appended.at(got.Number - 1);
            QCOMPARE(got.TimeMs, sent.TimeMs);
            QCOMPARE(got.Sender, sent.Sender);
            QCOMPARE(got.Name, sent.Name);
            QCOMPARE(got.Text, sent.Text);
            QCOMPARE(got.Rename, sent.Rename);
        }
    };
    {
        // Asked right after appending, with no flush: the answer has them.
        HistoryStore store;
        QVERIFY2(store.Open(path), qPrintable(store.Error()));
        for (const KeptLine &kept : std::as_const(appended))
            QCOMPARE(store.Append(kept), kept.Number);
        check(store);
        if (QTest::currentTestFailed())
            return;
    }
    HistoryStore reopened;
    QVERIFY2(reopened.Open(path), qPrintable(reopened.Error()));
    check(reopened);
}

void tst_store::recent_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("since");
    QTest::addColumn<QList<qint64>>("expected");
    // Line n is n seconds old.
    QTest::newRow("all") << 100 << qint64(-20) << range(1, 10);
    QTest::newRow("the last three") << 3 << qint64(-20) << range(8, 10);
    QTest::newRow("no older than four seconds") << 100 << qint64(-4) << range(7, 10);
    QTest::newRow("both bounds") << 2 << qint64(-4) << range(9, 10);
    QTest::newRow("none that new") << 100 << qint64(1) << QList<qint64>{};
    QTest::newRow("none asked") << 0 << qint64(-20) << QList<qint64>{};
}

void tst_store::recent()
{
    QFETCH(int, count);
    QFETCH(qint64, since);
    QFETCH(QList<qint64>, expected);
    const QString path = file(QStringLiteral("recent-%1-%2.db").arg(count).arg(since));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        HistoryStore store;
        QVERIFY2(store.Open(path), qPrintable(store.Error()));
        for (int i = 1; i <= 10; ++i)
            store.Append(line(QString::number(i), now - (11 - i) * 1000));
    }
    HistoryStore store;
    QVERIFY2(store.Open(path), qPrintable(store.Error()));
    QCOMPARE(numbers(store.Recent(count, now + since * 1000 - 500)), expected);
}

void tst_store::numbersContinueAcrossReopen()
{
    const QString path = file(QStringLiteral("reopen.db"));
    {
        HistoryStore store;
        QVERIFY2(store.Open(path), qPrintable(store.Error()));
        QCOMPARE(store.LastNumber(), qint64(0));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(store.Append(line(QStringLiteral("prvi"))), qint64(i + 1));
        store.Flush();
    }
    {
        HistoryStore store;
        QVERIFY2(store.Open(path), qPrintable(store.Error()));
        QCOMPARE(store.LastNumber(), qint64(3));
        // A number at or below the last is not taken as it is.
        KeptLine stale = line(QStringLiteral("drugi"));
        stale.Number = 2;
        QCOMPARE(store.Append(stale), qint64(4));
        QCOMPARE(store.LastNumber(), qint64(4));
        // The destructor writes what is still queued.
    }
    HistoryStore store;
    QVERIFY2(store.Open(path), qPrintable(store.Error()));
    QCOMPARE(store.LastNumber(), qint64(4));
    const QList<KeptLine> lines = store.Recent(100, 0);
    QCOMPARE(numbers(lines), range(1, 4));
    QCOMPARE(lines.last().Text, QStringLiteral("drugi"));
}

void tst_store::numbersSurviveDeletingEverything()
{
    const QString path = file(QStringLiteral("emptied.db"));
    const qint64 old = QDateTime::currentMSecsSinceEpoch() - 3 * Day;
    {
        HistoryStore store;
        QVERIFY2(store.Open(path, {0, 0}), qPrintable(store.Error()));
        for (int i = 0; i < 5; ++i)
            store.Append(line(QStringLiteral("staro"), old));
    }
    {
        HistoryStore store;
        QVERIFY2(store.Open(path, {1, 0}), qPrintable(store.Error()));
        store.Flush();
        QVERIFY(store.Recent(100, 0).isEmpty());
        QCOMPARE(store.LastNumber(), qint64(5));
    }
    HistoryStore store;
    QVERIFY2(store.Open(path, {1, 0}), qPrintable(store.Error()));
    QCOMPARE(store.LastNumber(), qint64(5));
    QCOMPARE(store.Append(line(QStringLiteral("novo"))), qint64(6));
}

void tst_store::oldLinesGo()
{
    const QString path = file(QStringLiteral("days.db"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Ages in days, oldest first as the relay appends them.
    const QList<int> ages{45, 31, 29, 2, 0};
    {
        HistoryStore store;
        QVERIFY2(store.Open(path, {0, 0}), qPrintable(store.Error()));
        for (int age : ages)
            store.Append(line(QString::number(age), now - age * Day));
    }
    HistoryStore store;
    QVERIFY2(store.Open(path, {30, 0}), qPrintable(store.Error()));
    store.Flush();
    QCOMPARE(numbers(store.Recent(100, 0)), range(3, 5));
    const std::optional<Answer> answer = askAfter(store, 0, 100);
    QVERIFY(answer);
    QCOMPARE(numbers(answer->lines), range(3, 5));
}

void tst_store::sizeCapKeepsNewest()
{
    const QString path = file(QStringLiteral("capped.db"));
    const qint64 cap = 256 * 1024;
    const QString text(300, u'x');
    qint64 last = 0;
    {
        HistoryStore store;
        QVERIFY2(store.Open(path, {0, cap}), qPrintable(store.Error()));
        for (int batch = 0; batch < 40; ++batch) {
            for (int i = 0; i < 100; ++i)
                last = store.Append(line(text));
            store.Flush();
            const qint64 onDisk = QFileInfo(path).size() + QFileInfo(path + "-wal").size();
            QVERIFY2(onDisk <= cap + cap / 2, qPrintable(QString::number(onDisk)));
        }
        QCOMPARE(last, qint64(4000));
        const std::optional<Answer> newest = askAfter(store, last - 1, 10);
        QVERIFY(newest);
        QCOMPARE(numbers(newest->lines), QList<qint64>{last});
        const std::optional<Answer> oldest = askAfter(store, 0, 1);
        QVERIFY(oldest);
        QCOMPARE(oldest->lines.size(), 1);
        // What was trimmed is the oldest, and what is left runs up to the last.
        QVERIFY(oldest->lines.first().Number > 1000);
        const std::optional<Answer> rest = askAfter(store, oldest->lines.first().Number - 1, 10000);
        QVERIFY(rest);
        QCOMPARE(numbers(rest->lines), range(oldest->lines.first().Number, last));
    }
    // Pages were given back, not only freed inside the file.
    QVERIFY2(QFileInfo(path).size() <= cap, qPrintable(QString::number(QFileInfo(path).size())));
    HistoryStore store;
    QVERIFY2(store.Open(path, {0, cap}), qPrintable(store.Error()));
    QCOMPARE(store.LastNumber(), last);
    QCOMPARE(store.Append(line(text)), last + 1);
}

void tst_store::refused_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << "missing folder" << "ne postoji";
    QTest::newRow("unreadable file") << "unreadable" << "nema dozvole";
    QTest::newRow("a folder") << "folder" << "fascikla";
    QTest::newRow("random bytes") << "garbage" << "nije SQLite baza";
    QTest::newRow("a few bytes") << "short" << "nije SQLite baza";
    QTest::newRow("a text file") << "text" << "nije SQLite baza";
    QTest::newRow("another program's database") << "foreign" << "nečeg drugog";
    QTest::newRow("another program's WAL database") << "foreign wal" << "nečeg drugog";
    QTest::newRow("held by another store") << "held" << "zaključana: koristi je drugi relej";
}

void tst_store::refused()
{
    QFETCH(QString, what);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("istorija.db"));
    std::unique_ptr<HistoryStore> holder;
    if (what == u"missing folder") {
        path = folder.filePath(QStringLiteral("nema/istorija.db"));
    } else if (what == u"unreadable") {
        if (::geteuid() == 0)
            QSKIP("root reads any file");
        {
            HistoryStore store;
            QVERIFY(store.Open(path));
            store.Append(line(QStringLiteral("tajna")));
        }
        QVERIFY(QFile::setPermissions(path, {}));
    } else if (what == u"folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (what == u"garbage" || what == u"short" || what == u"text") {
        QByteArray bytes;
        if (what == u"text") {
            bytes = QByteArray("Ovo je obična tekstualna datoteka, ne baza.\n").repeated(50);
        } else {
            bytes.resize(what == u"short" ? 10 : 8192);
            QRandomGenerator generator(42);
            for (char &byte : bytes)
                byte = char(generator.bounded(256));
        }
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes), bytes.size());
    } else if (what.startsWith(u"foreign")) {
        writeForeignDatabase(path, what.endsWith(u"wal"));
    } else if (what == u"held") {
        holder = std::make_unique<HistoryStore>();
        QVERIFY(holder->Open(path));
        holder->Append(line(QStringLiteral("prvi relej")));
        holder->Flush();
    }
    if (QTest::currentTestFailed())
        return;
    const QStringList before = listing(folder.path());
    // Reading a held file here would drop the holder's lock (POSIX locks
    // belong to the process); the store never opens it, so nothing to read.
    const QByteArray bytes = holder ? QByteArray() : digest(path);

    HistoryStore store;
    QVERIFY(!store.Open(path));
    QVERIFY2(store.Error().contains(path), qPrintable(store.Error()));
    QVERIFY2(store.Error().contains(reason), qPrintable(store.Error()));
    QVERIFY2(store.Error().startsWith(u"istorija: "), qPrintable(store.Error()));
    QCOMPARE(listing(folder.path()), before);
    if (!holder)
        QCOMPARE(digest(path), bytes);
    // Refused, it stays shut: nothing is kept, nothing is answered.
    QCOMPARE(store.Append(line(QStringLiteral("ne ide"))), qint64(0));
    const std::optional<Answer> answer = askAfter(store, 0, 10);
    QVERIFY(answer);
    QVERIFY(answer->lines.isEmpty());

    if (holder) {
        // The holder is not disturbed by the attempt, and still holds.
        holder->Append(line(QStringLiteral("drugi red")));
        const std::optional<Answer> held = askAfter(*holder, 0, 10);
        QVERIFY(held);
        QCOMPARE(numbers(held->lines), range(1, 2));
        HistoryStore again;
        QVERIFY(!again.Open(path));
        // Nor has the attempt let go of the file's lock: another process
        // is still kept out.
        QProcess other;
        other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("hold"), path});
        other.closeWriteChannel();
        QVERIFY(other.waitForFinished(30000));
        QCOMPARE(other.exitCode(), 1);
        QVERIFY2(other.readAllStandardError().contains("zaključana"), "refused for another reason");
    }
}

void tst_store::lockedByAnotherProcess()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("istorija.db"));
    QProcess other;
    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("hold"), path});
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += other.readAllStandardOutput()).contains("ready\n")
                                 || other.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(said.contains("ready\n"), other.readAllStandardError().constData());

    const QStringList before = listing(folder.path());
    const QByteArray bytes = digest(path);
    {
        HistoryStore store;
        QVERIFY(!store.Open(path));
        QVERIFY2(store.Error().contains(QStringLiteral("zaključana")), qPrintable(store.Error()));
        QVERIFY2(store.Error().contains(path), qPrintable(store.Error()));
    }
    QCOMPARE(listing(folder.path()), before);
    QCOMPARE(digest(path), bytes);

    other.closeWriteChannel();
    QVERIFY(other.waitForFinished(30000));
    QCOMPARE(other.exitCode(), 0);
    // Let go, the file is ours, with what the other one kept.
    HistoryStore store;
    QVERIFY2(store.Open(path), qPrintable(store.Error()));
    QCOMPARE(store.LastNumber(), qint64(1));
    const QList<KeptLine> lines = store.Recent(10, 0);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().Text, QStringLiteral("iz drugog procesa"));
}

void tst_store::unopenedStoreAnswersEmpty()
{
    HistoryStore store;
    QCOMPARE(store.Append(line(QStringLiteral("ništa"))), qint64(0));
    QVERIFY(store.Recent(10, 0).isEmpty());
    store.Flush();
    const std::optional<Answer> answer = askAfter(store, 0, 10);
    QVERIFY(answer);
    QVERIFY(answer->lines.isEmpty());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "hold") == 0)
        return hold(QString::fromLocal8Bit(argv[2]));
    tst_store test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store.moc"
