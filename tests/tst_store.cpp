/*
 * Tests of a conversation history kept in an SQLite file, driven in two ways. Some tests open a
 * HistoryStore in this process, append lines and compare what Recent() and After() give back,
 * often after closing the store and opening the file again. The others start the relay as a child
 * process, talk to it as network peers, disturb its disk or kill it, and then look at its output,
 * its file or a second relay started on that file. The same executable doubles as a rival process
 * that holds a file's lock, so main() looks for that mode before Qt Test gets the arguments. Line
 * numbers tie the checks together: they start at 1, grow with each line kept and must not be
 * reused.
 */
#include "core/history/HistoryStore.h"
#include "tests/TestPeer.h"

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

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A day in milliseconds, 86,400,000. It is 64 bits wide because ages are multiplied by it: 45 *
// Day is 3,888,000,000, more than a signed 32-bit int holds.
constexpr qint64 Day = 24LL * 3600 * 1000;

// Number is left as KeptLine sets it, so Append() picks the number unless a test fills one in
// afterwards.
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

// Both ends are included: range(3, 5) is 3, 4, 5. With first above last the list is empty.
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

// Turns the asynchronous After() and Found pair into one call that waits. An empty optional means
// that no answer came in time, which callers must tell apart from an answer with no lines.
std::optional<Answer> askAfter(HistoryStore &store, qint64 after, int limit)
{
    std::optional<Answer> answer;
    quint64 wanted = 0;
    // The connection ends with this object. The lambda holds references to locals of this call, so
    // a late Found must not reach it after the return.
    QObject context;
    QObject::connect(&store, &HistoryStore::Found, &context, [&](quint64 request, const QList<KeptLine> &lines) {
        if (request == wanted)
            answer = Answer{lines, QThread::currentThread()};
    });
    // The request number is known only once After() returns, so the answer has to come later, from
    // the event loop that qWaitFor() runs. Answers to other requests are passed over by the
    // comparison with wanted.
    wanted = store.After(after, limit);
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 20000))
        return std::nullopt;
    return answer;
}

// A path that cannot be opened gives an empty digest. Comparing before and after therefore says
// something about content only where the file can be read.
QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Hidden and system entries are included so that any side file left next to a database shows up,
// and the order by name lets two listings be compared directly.
QStringList listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// A database of some other program, as that program would leave it.
void writeForeignDatabase(const QString &path, bool wal)
{
    // Qt keeps SQL connections in a registry by name, so this one gets a name that does not clash
    // with the default connection or the other variant.
    const QString name = QStringLiteral("foreign-%1").arg(wal);
    {
        // The database and query objects live in a scope of their own because removeDatabase()
        // wants no user of the connection left; otherwise Qt warns that it is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // A failed QVERIFY returns from this function alone. The caller has to ask
        // currentTestFailed() before it goes on.
        QVERIFY(db.open());
        QSqlQuery query(db);
        // WAL mode is recorded in the file itself and outlasts this connection. Merely reading
        // such a database can create -wal and -shm files beside it, which a refusing store must
        // not leave behind.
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
    // Exit code 1 with the reason on standard error is what refused() looks for when it expects
    // this process to be kept out.
    if (!store.Open(path)) {
        std::fprintf(stderr, "%s\n", qPrintable(store.Error()));
        return 1;
    }
    store.Append(line(QStringLiteral("iz drugog procesa")));
    // Written out before "ready" is said, because the parent takes a digest of the file right
    // after that word and expects it to stay the same.
    store.Flush();
    std::printf("ready\n");
    // Standard output is a pipe here and so is buffered in blocks; without the flush the parent
    // would wait for a word still sitting in this process.
    std::fflush(stdout);
    char buffer[64];
    // What is read does not matter. read() blocks until the parent closes its end, then returns 0,
    // and leaving the function destroys the store, which lets go of the file.
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

// brelvana-relay keeping its conversation in a file, its output gathered.
// With a disk folder it runs in a mount namespace of its own with a small
// tmpfs there (root only), under a shell that copies the history files out
// to the folder above once the relay ends. With a file limit it runs under
// that RLIMIT_FSIZE: writes past it fail as on a full disk.
struct StoreRelay
{
    explicit StoreRelay(const QString &file, const QStringList &extra = {}, const QString &disk = {},
                        qint64 fileLimit = 0)
    {
        // Port 0 lets the system choose a free port, which Listening() then reads from the output.
        // The extra arguments come last.
        const QStringList arguments = QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                                  QStringLiteral("--no-announce"), QStringLiteral("--history"), file}
            + NoPacing() + extra;
        // Errors and ordinary output land in one buffer, so the tests can search for either in
        // output.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The buffer grows when the process object handles its input, that is while the test
        // waits, as in QTRY_VERIFY or waitForFinished(). A busy loop without waiting would not see
        // new text.
        QObject::connect(&process, &QProcess::readyRead, &process, [this] { output += process.readAll(); });
        if (fileLimit > 0) {
            // SIGXFSZ as the shell leaves it: the relay itself must not die of it.
            process.setChildProcessModifier([fileLimit] {
                ::signal(SIGXFSZ, SIG_DFL);
                // Only the soft limit is lowered. The hard one stays unlimited so that fullDisk()
                // can raise the soft one again while the relay runs. This happens in the child
                // between fork and exec, so the test process keeps its own limits.
                const rlimit limit{rlim_t(fileLimit), RLIM_INFINITY};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        }
        if (disk.isEmpty()) {
            process.start(QStringLiteral(BRELVANA_RELAY_EXE), arguments);
            return;
        }
        // $1 is the disk folder; after the shift, "$@" is the relay with its arguments. The relay
        // runs in the background so that its pid can be printed, and the shell waits for it. The
        // tmpfs vanishes with the namespace, so the copies have to be made before the shell exits.
        // Exit code 97 marks a failed mount, otherwise the relay's own status is passed on.
        const QString script = QStringLiteral(
            "d=$1; shift; mount -t tmpfs -o size=16m tmpfs \"$d\" || exit 97; "
            "\"$@\" & pid=$!; echo \"relay-pid: $pid\"; wait $pid; status=$?; "
            "for f in \"$d\"/history.db*; do cp -p \"$f\" \"$d/..\"; done; exit $status");
        // Private propagation keeps the mount from appearing outside the namespace. The "sh" after
        // the script fills $0, so that the disk folder becomes $1.
        process.start(QStringLiteral("unshare"),
                      QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                  QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), disk,
                                  QStringLiteral(BRELVANA_RELAY_EXE)}
                          + arguments);
        // From here on the QProcess id is that of the wrapper and not of the relay, so Listening()
        // has to find the pid elsewhere.
        inNamespace = true;
    }
    // Asks the relay to end first and kills the process if it is still there afterwards, so a test
    // that returns early on a failed check leaves no child running.
    ~StoreRelay()
    {
        if (process.state() != QProcess::NotRunning) {
            Stop(SIGTERM);
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // Has to succeed before port, pid, Stop() with a signal or Inside() are of use, since it fills
    // in both numbers.
    bool Listening()
    {
        if (!WaitForListeningPort([this] { return output; }, port))
            return false;
        if (!inNamespace) {
            pid = qint64(process.processId());
            return true;
        }
        // In a namespace the shell's own "relay-pid:" line gives the relay's pid. Without a match
        // pid becomes 0 and the call reports failure.
        static const QRegularExpression said(QStringLiteral("relay-pid: (\\d+)"));
        const QRegularExpressionMatch match = said.match(QString::fromUtf8(output));
        pid = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        return pid > 0;
    }
    bool Stop(int signal)
    {
        // A pid of 0 must not reach kill(): it would signal the whole process group, the test
        // included.
        if (pid > 0)
            ::kill(pid_t(pid), signal);
        // In a namespace this waits for the shell, not just the relay, so the copied files are
        // complete once it returns true.
        return process.waitForFinished(30000);
    }
    // A path as the relay sees it, in its own mount namespace.
    QString Inside(const QString &path) const { return QStringLiteral("/proc/%1/root%2").arg(pid).arg(path); }
    // The leading ": " and the line end pin the whole text down: "drugi 1" is not found in a line
    // that ends in "drugi 10".
    bool Said(const QByteArray &text) const { return output.contains(": " + text + "\n"); }

    QProcess process;
    QByteArray output;
    quint16 port = 0;
    // The relay's own process, even under a shell; 0 until Listening() has found it.
    qint64 pid = 0;
    bool inNamespace = false;
};

// Why a test that needs a small file system of its own cannot have one.
QString noMountNamespace()
{
    // An empty result means that the tests can go ahead; any other text is the reason to skip
    // them.
    if (::geteuid() != 0)
        return QStringLiteral("needs root to mount a small tmpfs in a mount namespace of its own");
    // A trial run of the same kind of mount. It lives in the namespace of the short-lived child
    // and goes away with it, so nothing has to be unmounted. A missing unshare program gives a
    // negative result and so counts as failure too.
    QTemporaryDir point;
    if (QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                           QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=1m"), QStringLiteral("tmpfs"), point.path()})
        != 0)
        return QStringLiteral("no tmpfs can be mounted in a mount namespace here (unshare --mount failed)");
    return {};
}

// The lines of a history file, read by SQLite itself: number and text.
QList<QPair<qint64, QString>> fileLines(const QString &path)
{
    // Stays empty when the file cannot be opened or has no such table, so callers check for an
    // empty list before they trust a loop over it.
    QList<QPair<qint64, QString>> lines;
    const QString name = QStringLiteral("read-%1").arg(path);
    {
        // Opened like any SQLite database, so a -wal file lying beside it under the matching name
        // is read as well. The scope ends the connection's users before removeDatabase().
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT number, text FROM lines ORDER BY number")))
                while (query.next())
                    lines.append({query.value(0).toLongLong(), query.value(1).toString()});
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return lines;
}

// The numbers of the numbered lines a peer got ("#N ..." and "istorija: #N ...").
QList<qint64> numbersSeen(const TestPeer &peer)
{
    // Numbers come in the order received. "#12 Mila: zdravo" and "istorija: #12 Mila: zdravo" both
    // give 12, while lines without a number at the start are skipped.
    QList<qint64> seen;
    static const QRegularExpression numbered(QStringLiteral("^(?:istorija: )?#(\\d+) "));
    for (const QByteArray &line : peer.Lines()) {
        const QRegularExpressionMatch match = numbered.match(QString::fromUtf8(line));
        if (match.hasMatch())
            seen.append(match.captured(1).toLongLong());
    }
    return seen;
}

}

// Qt Test runs the slots in the order declared and calls X_data before X to fill its table of
// rows. One object serves the whole run, so anything kept in a member is shared between tests and
// rows.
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
    void fullDisk_data();
    void fullDisk();
    void numbersAfterKill();
    void damagedWhileRunning_data();
    void damagedWhileRunning();
    void createdOwnerOnly_data();
    void createdOwnerOnly();

private:
    // Shared by the tests that only need a file name of their own. A name used twice would bring
    // in old lines, and numbering would go on from them; tests that list or damage a folder make a
    // separate one.
    QTemporaryDir dir;
    QString file(const QString &name) const { return dir.filePath(name); }
};

// The given number itself is not part of the answer: after 2 comes 3. A limit cuts from the newer
// end, so after 0 with limit 2 gives 1 and 2.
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
    // A limit of 0 asks for zero lines; it does not mean unlimited.
    QTest::newRow("no limit") << qint64(0) << 0 << QList<qint64>{};
}

void tst_store::after()
{
    QFETCH(qint64, after);
    QFETCH(int, limit);
    QFETCH(QList<qint64>, expected);
    // The row's values are in the name, so each row starts with a new file and its lines get 1 to
    // 5.
    const QString path = file(QStringLiteral("after-%1-%2.db").arg(after).arg(limit));
    // Recent times: lines past the default thirty days would be trimmed
    // by the reopened store's first pass.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<KeptLine> appended;
    for (int i = 1; i <= 5; ++i) {
        KeptLine kept = line(QStringLiteral("red %1 — čćžšđ \"'; DROP TABLE lines;").arg(i), now - (6 - i) * 1000);
        kept.Sender = quint32(i);
        // One line has no name. QString treats null and empty as equal, so either may come back
        // from the file.
        kept.Name = i == 3 ? QString() : QStringLiteral("Ime %1").arg(i);
        kept.Rename = i == 4;
        // Each preset number is one above the last, so Append() is expected to keep it. A number
        // that is too low is covered by numbersContinueAcrossReopen().
        kept.Number = i;
        appended.append(kept);
    }
    // Run twice, on the store that took the lines and on one that has just opened the file. A
    // failed check leaves only the lambda, hence the currentTestFailed() after the first run.
    const auto check = [&](HistoryStore &store) {
        const std::optional<Answer> answer = askAfter(store, after, limit);
        QVERIFY(answer);
        QCOMPARE(answer->thread, QThread::currentThread());
        QCOMPARE(numbers(answer->lines), expected);
        for (const KeptLine &got : answer->lines) {
            // Numbers start at 1 and the list at 0, so the line numbered 3 is compared with entry
            // 2.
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
    // The first store is gone by now. It had to be: a file held by one store is refused to
    // another, even in the same process.
    HistoryStore reopened;
    QVERIFY2(reopened.Open(path), qPrintable(reopened.Error()));
    check(reopened);
}

// The since column is in seconds relative to now, so -4 means four seconds ago. The count picks
// from the newest end, unlike the limit of After(), but the result still runs from old to new.
void tst_store::recent_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("since");
    QTest::addColumn<QList<qint64>>("expected");
    // Line n is n seconds old.
    QTest::newRow("all") << 100 << qint64(-20) << range(1, 10);
    QTest::newRow("the last three") << 3 << qint64(-20) << range(8, 10);
    QTest::newRow("no older than four seconds") << 100 << qint64(-4) << range(7, 10);
    // The time bound leaves 7 to 10 and the count then keeps the last two of them, 9 and 10.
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
    // The extra half second puts the bound between two stamps, so no row depends on whether the
    // comparison includes equality. For since = -4 the bound is 4.5 seconds ago, and the lines
    // aged 4, 3, 2 and 1 seconds pass: 7 to 10.
    QCOMPARE(numbers(store.Recent(count, now + since * 1000 - 500)), expected);
}

void tst_store::numbersContinueAcrossReopen()
{
    const QString path = file(QStringLiteral("reopen.db"));
    {
        HistoryStore store;
        QVERIFY2(store.Open(path), qPrintable(store.Error()));
        // 0 stands for a file that has had no lines yet.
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
        // The store is at 3, so the offered 2 is replaced by 4. Taking it as it is would give two
        // lines the same number.
        stale.Number = 2;
        QCOMPARE(store.Append(stale), qint64(4));
        QCOMPARE(store.LastNumber(), qint64(4));
        // The destructor writes what is still queued.
    }
    HistoryStore store;
    QVERIFY2(store.Open(path), qPrintable(store.Error()));
    QCOMPARE(store.LastNumber(), qint64(4));
    // A time of 0 is the epoch, so the count is the only bound that matters here.
    const QList<KeptLine> lines = store.Recent(100, 0);
    QCOMPARE(numbers(lines), range(1, 4));
    QCOMPARE(lines.last().Text, QStringLiteral("drugi"));
}

void tst_store::numbersSurviveDeletingEverything()
{
    const QString path = file(QStringLiteral("emptied.db"));
    // Three days old: kept while no age limit is set, gone once the limit is one day.
    const qint64 old = QDateTime::currentMSecsSinceEpoch() - 3 * Day;
    {
        HistoryStore store;
        // The limits are days and then bytes, with 0 turning a limit off. The old lines have to be
        // stored first, so this store has neither.
        QVERIFY2(store.Open(path, {0, 0}), qPrintable(store.Error()));
        for (int i = 0; i < 5; ++i)
            store.Append(line(QStringLiteral("staro"), old));
    }
    {
        HistoryStore store;
        QVERIFY2(store.Open(path, {1, 0}), qPrintable(store.Error()));
        // Waits for the trimming done after opening, so that the next line sees its result.
        store.Flush();
        QVERIFY(store.Recent(100, 0).isEmpty());
        QCOMPARE(store.LastNumber(), qint64(5));
    }
    HistoryStore store;
    QVERIFY2(store.Open(path, {1, 0}), qPrintable(store.Error()));
    // The file held no lines when it was last closed, so 5 cannot come from the highest number
    // among them. It has to be recorded separately, or the next line would be number 1 again.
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
    // Both ways of asking have to agree on what is gone: asked after 0, the answer begins at 3.
    const std::optional<Answer> answer = askAfter(store, 0, 100);
    QVERIFY(answer);
    QCOMPARE(numbers(answer->lines), range(3, 5));
}

void tst_store::sizeCapKeepsNewest()
{
    const QString path = file(QStringLiteral("capped.db"));
    const qint64 cap = 256 * 1024;
    // At 300 characters, 4000 lines carry 1,200,000 bytes of text, more than four times the cap of
    // 262,144, so trimming has to happen many times over.
    const QString text(300, u'x');
    qint64 last = 0;
    {
        HistoryStore store;
        QVERIFY2(store.Open(path, {0, cap}), qPrintable(store.Error()));
        for (int batch = 0; batch < 40; ++batch) {
            for (int i = 0; i < 100; ++i)
                last = store.Append(line(text));
            store.Flush();
            // The write-ahead log counts too, since it takes up disk just the same; if it is
            // absent QFileInfo gives 0. Half the cap is allowed on top, 393,216 bytes in all.
            const qint64 onDisk = QFileInfo(path).size() + QFileInfo(path + "-wal").size();
            QVERIFY2(onDisk <= cap + cap / 2, qPrintable(QString::number(onDisk)));
        }
        QCOMPARE(last, qint64(4000));
        const std::optional<Answer> newest = askAfter(store, last - 1, 10);
        QVERIFY(newest);
        QCOMPARE(numbers(newest->lines), QList<qint64>{last});
        // Asking after 0 with limit 1 gives the oldest line still there. Fewer than 900 texts of
        // this length fit under the cap, so with 4000 appended its number has to be well above
        // 1000.
        const std::optional<Answer> oldest = askAfter(store, 0, 1);
        QVERIFY(oldest);
        QCOMPARE(oldest->lines.size(), 1);
        // What was trimmed is the oldest, and what is left runs up to the last.
        QVERIFY(oldest->lines.first().Number > 1000);
        // Asked after the number just below the oldest, so that the oldest is included. The limit
        // of 10,000 is above everything appended and cuts nothing off.
        const std::optional<Answer> rest = askAfter(store, oldest->lines.first().Number - 1, 10000);
        QVERIFY(rest);
        QCOMPARE(numbers(rest->lines), range(oldest->lines.first().Number, last));
    }
    // Pages were given back, not only freed inside the file.
    QVERIFY2(QFileInfo(path).size() <= cap, qPrintable(QString::number(QFileInfo(path).size())));
    HistoryStore store;
    QVERIFY2(store.Open(path, {0, cap}), qPrintable(store.Error()));
    // Trimming to size must not disturb the numbering either: the next line is 4001.
    QCOMPARE(store.LastNumber(), last);
    QCOMPARE(store.Append(line(text)), last + 1);
}

// The first column selects what refused() prepares, by whole word or by prefix; the second is a
// piece of the message the store has to give.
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
    // Filled for the "held" row only. It is declared after the folder and so destroyed before it,
    // which closes the file before the folder is removed.
    std::unique_ptr<HistoryStore> holder;
    if (what == u"missing folder") {
        path = folder.filePath(QStringLiteral("nema/istorija.db"));
    } else if (what == u"unreadable") {
        // Root passes permission checks, so the file would open and the row would test nothing.
        if (::geteuid() == 0)
            QSKIP("root reads any file");
        {
            HistoryStore store;
            QVERIFY(store.Open(path));
            store.Append(line(QStringLiteral("tajna")));
        }
        // Takes every permission away from a file that is otherwise a proper history, so that
        // access is the one thing wrong with it.
        QVERIFY(QFile::setPermissions(path, {}));
    } else if (what == u"folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (what == u"garbage" || what == u"short" || what == u"text") {
        QByteArray bytes;
        if (what == u"text") {
            bytes = QByteArray("Ovo je obična tekstualna datoteka, ne baza.\n").repeated(50);
        } else {
            // An SQLite file starts with a header of 100 bytes: 10 bytes cannot hold it, while
            // 8192 can but with the wrong content.
            bytes.resize(what == u"short" ? 10 : 8192);
            // The fixed seed gives the same bytes in every run, so a failure can be repeated.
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
    // The foreign database is written by a function whose own QVERIFY cannot end this test.
    if (QTest::currentTestFailed())
        return;
    // Taken after the preparation and before the attempt. The later comparison shows that a
    // refused Open() creates no file, side file or folder.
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
    // A refused store still answers, with an empty list. If it stayed silent, whoever asked would
    // wait for good.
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
        // The lock has to be tested from another process, because POSIX locks do not conflict
        // within one.
        other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("hold"), path});
        // With its input closed, a child that did get the file would end at once with code 0
        // instead of waiting, and the check for code 1 would show it.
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
    // Output is collected piece by piece, as the word may arrive split. The wait also ends when
    // the child exits, so a failed start is reported at once and not after thirty seconds.
    QTRY_VERIFY_WITH_TIMEOUT((said += other.readAllStandardOutput()).contains("ready\n")
                                 || other.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(said.contains("ready\n"), other.readAllStandardError().constData());

    const QStringList before = listing(folder.path());
    // Reading the file is fine here: closing it drops the POSIX locks of this process, and the
    // lock in question belongs to the child.
    const QByteArray bytes = digest(path);
    {
        HistoryStore store;
        QVERIFY(!store.Open(path));
        QVERIFY2(store.Error().contains(QStringLiteral("zaključana")), qPrintable(store.Error()));
        QVERIFY2(store.Error().contains(path), qPrintable(store.Error()));
    }
    QCOMPARE(listing(folder.path()), before);
    QCOMPARE(digest(path), bytes);

    // Ends the child's read loop. Its store is destroyed on the way out, so the file is free once
    // the process has finished.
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

// Without any Open() each call still has to return: Append() gives 0, Flush() does not hang and
// After() is answered.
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

// The value is read in two parts: its start selects a tmpfs or a size limit, its end whether only
// a little space comes back.
void tst_store::fullDisk_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a file size limit, raised") << "limit";
    QTest::newRow("a full file system, space back") << "tmpfs";
    QTest::newRow("a full file system, a little space back, then stopped") << "tmpfs, a little";
}

void tst_store::fullDisk()
{
    QFETCH(QString, how);
    const bool tmpfs = how.startsWith(u"tmpfs");
    const bool little = how.endsWith(u"a little");
    if (tmpfs) {
        const QString reason = noMountNamespace();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }
    QTemporaryDir folder;
    const QString disk = folder.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    const QString file = (tmpfs ? disk : folder.path()) + QStringLiteral("/history.db");
    // Either the tmpfs of 16 MiB or a file limit of 512 KiB stands in for the full disk, not both
    // at once.
    StoreRelay relay(file, {}, tmpfs ? disk : QString(), tmpfs ? 0 : 512 * 1024);
    QVERIFY2(relay.Listening(), relay.output.constData());
    TestPeer speaker;
    QVERIFY(speaker.Connect(relay.port));
    // Counts all the lines said. The speaker is the only one to talk, so "red N" should be stored
    // under number N, which the check of the file relies on.
    int said = 0;
    const auto say = [&](int count) {
        QByteArray lines;
        for (int i = 0; i < count; ++i)
            lines += "red " + QByteArray::number(++said) + ' ' + QByteArray(80, 'x') + "\r\n";
        speaker.Send(lines);
    };
    // Lines from one connection arrive in order, so seeing the last one printed means that the
    // relay has had them all.
    const auto heard = [&] { return relay.Said("red " + QByteArray::number(said) + ' ' + QByteArray(80, 'x')); };
    say(100);
    QTRY_VERIFY_WITH_TIMEOUT(heard(), 20000);

    // The disk fills up (a spare file holds back what comes back later),
    // or the file reaches its limit.
    const auto fill = [&](const QString &name, qint64 most) {
        // The tmpfs is visible only in the relay's namespace, so the path goes through /proc: for
        // pid 412 it starts with /proc/412/root.
        QFile filler(relay.Inside(disk + u'/' + name));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(64 * 1024, 'z');
        // flush() is part of the condition because QFile buffers writes, and a full disk would
        // otherwise go unnoticed. Running out of space ends the loop and still counts as success.
        for (qint64 written = 0; written < most && filler.write(block) == block.size() && filler.flush();)
            written += block.size();
        return true;
    };
    if (tmpfs) {
        // The spare file has to come first: once the filler has taken the rest there is no room
        // for it.
        QVERIFY(fill(QStringLiteral("spare"), 1024 * 1024));
        QVERIFY(fill(QStringLiteral("filler"), std::numeric_limits<qint64>::max()));
    }
    // The comma makes each poll say another 200 lines before it looks at the output, so the store
    // keeps having something to write until a write fails.
    QTRY_VERIFY_WITH_TIMEOUT((say(200), relay.output.contains("ne mogu da upišem")), 60000);
    // What is said meanwhile waits in memory: more than the space that
    // comes back holds, when only a little does: megabytes in one burst
    // from one peer, while the store fails and tries again.
    say(20000);
    QTRY_VERIFY_WITH_TIMEOUT(heard(), 60000);

    if (!tmpfs) {
        // Raises the limit of the running relay. That needs no privilege, because the hard limit
        // was left unlimited at the start.
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        QCOMPARE(::prlimit(pid_t(relay.pid), RLIMIT_FSIZE, &unlimited, nullptr), 0);
    } else {
        // The spare file gives back 1 MiB, while the burst of 20,000 lines alone holds about 1.8
        // MB of text. So without the filler's space the backlog cannot all fit.
        QVERIFY(QFile::remove(relay.Inside(disk + QStringLiteral("/spare"))));
        if (!little)
            QVERIFY(QFile::remove(relay.Inside(disk + QStringLiteral("/filler"))));
    }
    say(100);
    QTRY_VERIFY_WITH_TIMEOUT(heard(), 20000);
    // Recovery is announced only when there is room for everything, so the case with a little
    // space does not wait for it.
    if (!little)
        QTRY_VERIFY_WITH_TIMEOUT(relay.output.contains("opet radi"), 30000);
    QVERIFY(relay.Stop(SIGTERM));

    // Read after the relay has ended. For a tmpfs this is the copy the shell left in the outer
    // folder.
    const QList<QPair<qint64, QString>> kept = fileLines(folder.filePath(QStringLiteral("history.db")));
    QVERIFY(!kept.isEmpty());

    // The file holds the lines in order, with no gap, up to where it stops.
    for (qsizetype i = 0; i < kept.size(); ++i) {
        // Any gap, duplicate or swap shows here: entry i has to carry number i + 1 and the text
        // said under that number.
        QCOMPARE(kept.at(i).first, qint64(i + 1));
        QVERIFY2(kept.at(i).second.startsWith(QStringLiteral("red %1 ").arg(i + 1)),
                 qPrintable(QStringLiteral("#%1: %2").arg(kept.at(i).first).arg(kept.at(i).second.left(20))));
    }
    if (!little) {
        QCOMPARE(kept.size(), qsizetype(said));
        return;
    }
    // What fitted in the space back was written, and the rest was counted.
    QVERIFY2(kept.size() > 1000, qPrintable(QString::number(kept.size())));
    QVERIFY(kept.size() < said);
    // The number reported as lost has to match exactly: with the lines in the file it adds up to
    // everything said.
    QVERIFY2(relay.output.contains(QStringLiteral("disk ne stiže, %1 redova nije upisano").arg(said - kept.size()).toUtf8()),
             qPrintable(QStringLiteral("%1 of %2 kept; %3").arg(kept.size()).arg(said).arg(QString::fromUtf8(relay.output.mid(relay.output.indexOf("istorija:"))).split(u'\n').filter(QStringLiteral("istorija")).join(u'|'))));
}

void tst_store::numbersAfterKill()
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("history.db"));
    qint64 seen = 0;
    {
        StoreRelay relay(file);
        QVERIFY(relay.Listening());
        TestPeer reader;
        QVERIFY(reader.Connect(relay.port));
        // The reader asks from 0 and waits for the end marker before anyone speaks, so that it is
        // ready to receive the numbered lines as they come.
        reader.Send("/posle 0\r\n");
        QTRY_VERIFY(reader.Received.contains("kraj istorije: "));
        TestPeer speaker;
        QVERIFY(speaker.Connect(relay.port));
        QByteArray lines;
        for (int i = 1; i <= 3000; ++i)
            lines += "pre ubistva " + QByteArray::number(i) + "\r\n";
        speaker.Send(lines);
        // Killed the moment the reader has them all: the last of them are
        // still on their way to the disk.
        QTRY_VERIFY_WITH_TIMEOUT(reader.Received.contains(": pre ubistva 3000\r\n"), 30000);
        // SIGKILL cannot be caught, so the relay has no chance to write what is still queued.
        QVERIFY(relay.Stop(SIGKILL));
        const QList<qint64> numbers = numbersSeen(reader);
        QCOMPARE(numbers.size(), 3000);
        // The highest number a reader has seen, which may be above the last one that reached the
        // file.
        seen = *std::max_element(numbers.cbegin(), numbers.cend());
    }
    StoreRelay again(file);
    QVERIFY(again.Listening());
    TestPeer reader;
    QVERIFY(reader.Connect(again.port));
    // Nothing stored lies above this number, so the answer should hold no lines, and the one
    // numbered line seen later is the new one.
    reader.Send("/posle " + QByteArray::number(seen) + "\r\n");
    QTRY_VERIFY(reader.Received.contains("kraj istorije: "));
    TestPeer speaker;
    QVERIFY(speaker.Connect(again.port));
    speaker.Send("posle ubistva\r\n");
    QTRY_VERIFY(reader.Received.contains(": posle ubistva\r\n"));
    // The new line is numbered above everything the reader saw, so a
    // window that saw them takes it for new.
    const QList<qint64> numbers = numbersSeen(reader);
    QCOMPARE(numbers.size(), 1);
    // Above and not exactly one more: a jump in the numbers is allowed after a kill, while reusing
    // one is not.
    QVERIFY2(numbers.first() > seen, qPrintable(QStringLiteral("%1 after %2").arg(numbers.first()).arg(seen)));
}

void tst_store::damagedWhileRunning_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("overwritten with garbage") << "garbage";
    QTest::newRow("replaced by another file") << "replaced";
}

void tst_store::damagedWhileRunning()
{
    QFETCH(QString, damage);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("history.db"));
    // Texts of both rounds in the order said, 50 and then 10, to be compared with what the
    // restarted relay shows.
    QStringList expected;
    {
        StoreRelay relay(file);
        QVERIFY(relay.Listening());
        TestPeer speaker;
        QVERIFY(speaker.Connect(relay.port));
        QByteArray lines;
        for (int i = 1; i <= 50; ++i) {
            lines += "prvi " + QByteArray::number(i) + "\r\n";
            expected.append(QStringLiteral("prvi %1").arg(i));
        }
        speaker.Send(lines);
        // The damage has to hit a file that already holds the lines, so wait until the last of
        // them is in it.
        QTRY_VERIFY_WITH_TIMEOUT(HistoryFileHolds(file, "prvi 50"), 10000);

        QRandomGenerator generator(7);
        const auto garbage = [&](qint64 size) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (char &byte : bytes)
                byte = char(generator.bounded(256));
            return bytes;
        };
        if (damage == u"truncated") {
            QVERIFY(QFile::resize(file, QFileInfo(file).size() / 2));
        } else if (damage == u"garbage") {
            // ReadWrite keeps the file's length and identity and overwrites it in place; WriteOnly
            // alone would cut it to nothing first.
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.write(garbage(f.size())) > 0);
        } else {
            const QString other = folder.filePath(QStringLiteral("other"));
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write(garbage(8192)) > 0);
            f.close();
            // ::rename() replaces the existing file in one step, which QFile::rename() refuses to
            // do. The relay's open descriptor still refers to the old file while the path now
            // names the new one.
            QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()), 0);
        }
        // Noticed within seconds, told once, and the bad file moved aside.
        QTRY_VERIFY_WITH_TIMEOUT(relay.output.contains("dok je relej radio"), 5000);
        // A moved -wal file alone is not enough; the database itself has to be among the files set
        // aside.
        const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("history.db.broken-*")}, QDir::Files);
        QVERIFY2(std::any_of(aside.cbegin(), aside.cend(), [](const QString &name) { return !name.endsWith(u"-wal"); }),
                 qPrintable(aside.join(u' ')));
        lines.clear();
        for (int i = 1; i <= 10; ++i) {
            lines += "drugi " + QByteArray::number(i) + "\r\n";
            expected.append(QStringLiteral("drugi %1").arg(i));
        }
        speaker.Send(lines);
        QTRY_VERIFY(relay.Said("drugi 10"));
        QVERIFY(relay.Stop(SIGTERM));
        // Checked after the relay has ended, so a second report at shutdown would be counted too.
        QCOMPARE(relay.output.count("dok je relej radio"), 1);
        QVERIFY2(relay.output.contains(QStringLiteral("u memoriji").toUtf8()), relay.output.right(2000).constData());
    }
    // The restart shows every line, those before the damage too.
    StoreRelay again(file);
    QVERIFY(again.Listening());
    TestPeer reader;
    QVERIFY(reader.Connect(again.port));
    reader.Send("/posle 0\r\n");
    QTRY_VERIFY(reader.Received.contains("kraj istorije: "));
    QStringList shown;
    for (const QByteArray &line : reader.Lines()) {
        // The text starts after the last ": ", so "istorija: #51 Mila: drugi 1" gives "drugi 1".
        // This works because the texts contain no such pair themselves.
        if (line.startsWith("istorija: #"))
            shown.append(QString::fromUtf8(line.mid(line.lastIndexOf(": ") + 2)));
    }
    QCOMPARE(shown, expected);
    // 50 lines before the damage and 10 after, numbered as one sequence, so the replacement file
    // took the numbering over.
    QCOMPARE(numbersSeen(reader), range(1, 60));
}

void tst_store::createdOwnerOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("the history") << "history.db";
    QTest::newRow("its write-ahead log") << "history.db-wal";
    QTest::newRow("the log file") << "relay.log";
}

void tst_store::createdOwnerOnly()
{
    QFETCH(QString, name);
    QTemporaryDir folder;
    // The umask a user's session has: files come out 0644 unless made 0600.
    const mode_t before = ::umask(022);
    // A child inherits the umask when it is started, and the constructor starts it, so the mask is
    // set just before and put back right after. It applies to the whole test process.
    StoreRelay relay(folder.filePath(QStringLiteral("history.db")),
                     {QStringLiteral("--log"), folder.filePath(QStringLiteral("relay.log"))});
    ::umask(before);
    QVERIFY(relay.Listening());
    TestPeer speaker;
    QVERIFY(speaker.Connect(relay.port));
    // Gives the store something to write. The file is then polled for, as it may appear some time
    // after the line was sent.
    speaker.Send("tajna\r\n");
    const QByteArray path = QFile::encodeName(folder.filePath(name));
    struct stat status{};
    QTRY_VERIFY_WITH_TIMEOUT(::stat(path.constData(), &status) == 0, 10000);
    // st_mode also carries the file type; the mask leaves the permission bits.
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Tested before Qt Test sees the arguments, since it would take "hold" for the name of a test
    // function. The application object comes first because the store in hold() is used under it as
    // well.
    if (argc == 3 && qstrcmp(argv[1], "hold") == 0)
        return hold(QString::fromLocal8Bit(argv[2]));
    tst_store test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store.moc"
