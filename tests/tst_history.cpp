#include "tests/TestPeer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// brelvana-relay keeping its conversation in a file, its output gathered.
struct KeepingRelay
{
    explicit KeepingRelay(const QString &file, const QStringList &extra = {})
    {
        QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--no-announce")};
        if (!file.isEmpty())
            arguments << QStringLiteral("--history") << file;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process, [this] { output += process.readAll(); });
        process.start(QStringLiteral(BRELVANA_RELAY_EXE), arguments + NoPacing() + extra);
    }
    ~KeepingRelay()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(10000);
        }
    }
    bool Listening() { return WaitForListeningPort([this] { return output; }, port); }
    bool Stop(int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        return process.waitForFinished(10000);
    }

    QProcess process;
    QByteArray output;
    quint16 port = 0;
};

// A peer reading lines, as nc would show them.
struct Peer : TestPeer
{
    // Its number, from its konekcija line.
    QByteArray Number() const
    {
        const QByteArrayList lines = Lines();
        return lines.isEmpty() ? QByteArray() : lines.first().mid(11);
    }
    bool Greeted() const { return Received.contains("prisutni:"); }
    bool HasLineStarting(const QByteArray &start) const
    {
        const QByteArrayList lines = Lines();
        return std::any_of(lines.cbegin(), lines.cend(), [&](const QByteArray &l) { return l.startsWith(start); });
    }
    // What came after the greeting, up to and with the end of the history.
    QByteArrayList History() const
    {
        QByteArrayList out;
        for (const QByteArray &line : Lines())
            if (line.startsWith("istorija: ") || line.startsWith("kraj istorije: "))
                out.append(line);
        return out;
    }
};

// The text of a history line after its number and time.
QByteArray Said(const QByteArray &history)
{
    const QByteArrayList fields = history.split(' ');
    return fields.mid(3).join(' ');
}

QByteArray Hash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Sends lines one after the other and waits until the relay sent them back.
bool Say(Peer &peer, int count, const QByteArray &prefix = "poruka ")
{
    if (!QTest::qWaitFor([&] { return peer.Greeted(); }, 10000))
        return false;
    QByteArray all;
    for (int i = 1; i <= count; ++i)
        all += prefix + QByteArray::number(i) + "\r\n";
    peer.Send(all);
    const QByteArray last = peer.Number() + ": " + prefix + QByteArray::number(count);
    return QTest::qWaitFor([&] { return peer.HasLine(last); }, 30000);
}

}

class tst_history : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }
    void newcomerSeesHistory();
    void keptAcrossRestart_data();
    void keptAcrossRestart();
    void catchUp_data();
    void catchUp();
    void unusableFile_data();
    void unusableFile();
    void longLines();
    void catchUpsThatAreNeverRead();
    void newcomerAndLineAtOnce_data();
    void newcomerAndLineAtOnce();
    void largeCatchUp_data();
    void largeCatchUp();
    void legacyWireKeepsNothing();
    void cleanupTestCase()
    {
        speaker.reset();
        conversation.reset();
        large.reset();
    }

private:
    QTemporaryDir dir;
    std::unique_ptr<KeepingRelay> conversation;
    std::unique_ptr<Peer> speaker;
    qint64 kept = 0;
    // More than 20 MiB of history, and what was said, by number.
    std::unique_ptr<KeepingRelay> large;
    QByteArrayList largeSaid;
};

void tst_history::newcomerSeesHistory()
{
    const QString file = dir.filePath(QStringLiteral("newcomer.db"));
    KeepingRelay relay(file);
    QVERIFY(relay.Listening());
    Peer a;
    QVERIFY(a.Connect(relay.port));
    QTRY_VERIFY(a.HasLine("kraj istorije: 0"));
    a.Send("/ime Ana\r\n");
    QTRY_VERIFY(a.HasLine("ime: " + a.Number() + " Ana"));
    QVERIFY(Say(a, 5));
    // A private line is never kept, nor given a number.
    a.Send("/msg Ana tajna\r\n");
    QTRY_VERIFY(a.HasLine("privatno: " + a.Number() + ' ' + a.Number() + ": tajna"));
    // A change of name is kept; the name first given is not (its lines
    // carry it).
    a.Send("/ime Ana M.\r\n");
    QTRY_VERIFY(a.HasLine("ime: " + a.Number() + " Ana M."));

    Peer b;
    QVERIFY(b.Connect(relay.port));
    QTRY_VERIFY(b.HasLineStarting("kraj istorije: "));
    a.Send("posle\r\n");
    QTRY_VERIFY(b.HasLine(a.Number() + ": posle"));

    // The greeting, the history in order, its end, then live lines.
    QByteArrayList expected;
    for (int i = 1; i <= 5; ++i)
        expected.append(a.Number() + " (Ana): poruka " + QByteArray::number(i));
    expected.append("ime: " + a.Number() + " Ana M.");
    const QByteArrayList history = b.History();
    QCOMPARE(history.size(), expected.size() + 1);
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY2(history.at(i).startsWith("istorija: #" + QByteArray::number(i + 1) + ' '), history.at(i));
        QCOMPARE(Said(history.at(i)), expected.at(i));
    }
    QCOMPARE(history.last(), QByteArray("kraj istorije: 6"));
    const QByteArrayList lines = b.Lines();
    QVERIFY(lines.indexOf("prisutni: " + a.Number() + ' ' + b.Number()) < lines.indexOf(history.first()));
    QVERIFY(lines.indexOf(history.last()) < lines.indexOf(a.Number() + ": posle"));
    // The time is the relay's, in UTC.
    const QDateTime said = QDateTime::fromString(QString::fromLatin1(history.first().split(' ').at(2)), Qt::ISODate);
    QVERIFY(said.isValid());
    QCOMPARE(said.timeSpec(), Qt::UTC);
    QVERIFY(qAbs(said.secsTo(QDateTime::currentDateTimeUtc())) < 600);
    // Nothing of it went to the one who said it.
    QCOMPARE(a.History(), QByteArrayList{"kraj istorije: 0"});
}

void tst_history::keptAcrossRestart_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void tst_history::keptAcrossRestart()
{
    QFETCH(int, signal);
    const QString file = dir.filePath(QStringLiteral("restart-%1.db").arg(signal));
    {
        KeepingRelay relay(file);
        QVERIFY(relay.Listening());
        Peer a;
        QVERIFY(a.Connect(relay.port));
        QVERIFY(Say(a, 3, "pre restarta "));
        if (signal == SIGKILL) {
            // Killed outright, it loses what the last moment held back: wait
            // until the lines are on their way to the disk.
            QTRY_VERIFY_WITH_TIMEOUT(HistoryFileHolds(file, "pre restarta 3"), 10000);
        }
        QVERIFY(relay.Stop(signal));
    }
    KeepingRelay again(file);
    QVERIFY(again.Listening());
    Peer b;
    QVERIFY(b.Connect(again.port));
    QTRY_VERIFY(b.HasLineStarting("kraj istorije: "));
    const QByteArrayList history = b.History();
    QCOMPARE(history.size(), 4);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(Said(history.at(i)).endsWith(": pre restarta " + QByteArray::number(i + 1)), history.at(i));
    // Numbers go on from there; after a kill, from above those reserved.
    const qint64 last = history.last().mid(15).toLongLong();
    if (signal == SIGTERM)
        QCOMPARE(last, qint64(3));
    else
        QVERIFY2(last >= 3, history.last());
    QVERIFY(Say(b, 1, "posle restarta "));
    Peer c;
    QVERIFY(c.Connect(again.port));
    QTRY_VERIFY(c.HasLine("kraj istorije: " + QByteArray::number(last + 1)));
    QVERIFY(c.History().at(3).startsWith("istorija: #" + QByteArray::number(last + 1) + ' '));
}

void tst_history::catchUp_data()
{
    QTest::addColumn<qint64>("after");
    // More lines than memory holds, so the oldest come from the file.
    QTest::newRow("older than memory") << qint64(10);
    QTest::newRow("older than a newcomer's history") << qint64(2300);
    QTest::newRow("the last but one") << qint64(2499);
    QTest::newRow("the last") << qint64(2500);
    // Numbers this relay never gave (its file is new): what a newcomer sees.
    QTest::newRow("newer than anything kept") << qint64(99999);
    QTest::newRow("nothing seen yet") << qint64(0);
}

void tst_history::catchUp()
{
    QFETCH(qint64, after);
    // One conversation for every row.
    if (!conversation) {
        conversation = std::make_unique<KeepingRelay>(dir.filePath(QStringLiteral("catchup.db")));
        QVERIFY(conversation->Listening());
        speaker = std::make_unique<Peer>();
        QVERIFY(speaker->Connect(conversation->port));
        QTRY_VERIFY(speaker->Greeted());
        QVERIFY(Say(*speaker, 2500));
        kept = 2500;
    }

    Peer back;
    QVERIFY(back.Connect(conversation->port));
    // At once, as a client window that comes back does.
    back.Send("/posle " + QByteArray::number(after) + "\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(back.HasLineStarting("kraj istorije: "), 30000);
    speaker->Send("uživo\r\n");
    QTRY_VERIFY(back.HasLineStarting("#"));

    const QByteArrayList history = back.History();
    const qint64 first = after > kept ? kept - 99 : after + 1;
    QCOMPARE(history.size(), kept - first + 2);
    for (qint64 n = first; n <= kept; ++n) {
        const QByteArray &line = history.at(n - first);
        QVERIFY2(line.startsWith("istorija: #" + QByteArray::number(n) + ' '), line);
        const QByteArray text = n <= 2500 ? "poruka " + QByteArray::number(n) : QByteArray("uživo");
        QCOMPARE(Said(line), speaker->Number() + ": " + text);
    }
    QCOMPARE(history.last(), "kraj istorije: " + QByteArray::number(kept));
    // Live lines after it, numbered; joins and leaves are not kept.
    ++kept;
    const QByteArrayList lines = back.Lines();
    QCOMPARE(lines.last(), "#" + QByteArray::number(kept) + ' ' + speaker->Number() + ": uživo");
    QCOMPARE(lines.indexOf(history.last()), lines.size() - 2);
}

void tst_history::unusableFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("not a database") << "garbage.db" << QByteArray("this is no database\n").repeated(200);
    QTest::newRow("a folder") << "folder.db" << QByteArray();
    QTest::newRow("locked by another relay") << "locked.db" << QByteArray();
}

void tst_history::unusableFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    const QString file = dir.filePath(name);
    std::unique_ptr<KeepingRelay> holder;
    if (name == QStringLiteral("folder.db")) {
        QVERIFY(QDir().mkpath(file));
    } else if (name == QStringLiteral("locked.db")) {
        holder = std::make_unique<KeepingRelay>(file);
        QVERIFY(holder->Listening());
        Peer a;
        QVERIFY(a.Connect(holder->port));
        QVERIFY(Say(a, 2));
    } else {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    const QByteArray before = Hash(file);

    KeepingRelay relay(file);
    QVERIFY(relay.Listening());
    // It says so, naming the file, and serves without history.
    QVERIFY2(relay.output.contains(file.toUtf8()), relay.output.constData());
    QVERIFY(relay.output.contains("istorija"));
    Peer a, b;
    QVERIFY(a.Connect(relay.port));
    QVERIFY(b.Connect(relay.port));
    QTRY_VERIFY(b.Greeted());
    a.Send("zdravo\r\n");
    QTRY_VERIFY(b.HasLineStarting(a.Number() + ": zdravo"));
    QVERIFY(b.History().isEmpty());
    QVERIFY(relay.Stop(SIGTERM));
    QCOMPARE(Hash(file), before);
    if (name == QStringLiteral("garbage.db")) {
        QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(file + QStringLiteral("-journal")));
    }
}

// However long the lines, a newcomer is shown a bounded amount of them,
// the latest; asking for them all brings them all.
void tst_history::longLines()
{
    KeepingRelay relay(dir.filePath(QStringLiteral("long.db")));
    QVERIFY(relay.Listening());
    Peer a;
    QVERIFY(a.Connect(relay.port));
    const QByteArray filler(8000, 'x');
    // One at a time: a read's end ends a line, and these are long.
    QTRY_VERIFY(a.Greeted());
    for (int n = 1; n <= 60; ++n) {
        a.Send(filler + ' ' + QByteArray::number(n) + "\r\n");
        QTRY_VERIFY(a.Received.endsWith(filler + ' ' + QByteArray::number(n) + "\r\n"));
    }

    Peer newcomer, back;
    QVERIFY(newcomer.Connect(relay.port));
    QVERIFY(back.Connect(relay.port));
    back.Send("/posle 0\r\n");
    QTRY_VERIFY(newcomer.HasLine("kraj istorije: 60"));
    QTRY_VERIFY_WITH_TIMEOUT(back.HasLine("kraj istorije: 60"), 20000);
    const QByteArrayList shown = newcomer.History();
    QVERIFY2(shown.size() > 2 && shown.size() < 50, QByteArray::number(shown.size()));
    QVERIFY(shown.at(shown.size() - 2).endsWith(filler + " 60"));
    QCOMPARE(back.History().size(), 61);
    for (int n = 1; n <= 60; ++n)
        QVERIFY(back.History().at(n - 1).endsWith(filler + ' ' + QByteArray::number(n)));
}

// Peers that ask for everything, again and again, and read nothing: each
// holds a slice of the history, not all of it, and the room goes on.
void tst_history::catchUpsThatAreNeverRead()
{
    KeepingRelay relay(dir.filePath(QStringLiteral("asked.db")));
    QVERIFY(relay.Listening());
    Peer a;
    QVERIFY(a.Connect(relay.port));
    QVERIFY(Say(a, 20000, QByteArray(200, 'x') + ' '));
    const qint64 before = ResidentKiB(relay.process.processId());

    std::vector<std::unique_ptr<QTcpSocket>> askers;
    for (int i = 0; i < 300; ++i) {
        auto asker = std::make_unique<QTcpSocket>();
        asker->setReadBufferSize(4096);
        asker->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        asker->connectToHost(QHostAddress::LocalHost, relay.port);
        QVERIFY(asker->waitForConnected(10000));
        asker->write("/posle 0\r\n/posle 0\r\n/posle 0\r\n/posle 0\r\n");
        askers.push_back(std::move(asker));
    }
    // What they make it hold grows as it answers them: the measurement
    // needs a stretch of wall time, so this one wait is timed.
    qint64 most = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &sampler,
                     [&] { most = std::max(most, ResidentKiB(relay.process.processId())); });
    sampler.start(20);
    QElapsedTimer stretch;
    stretch.start();
    QTRY_VERIFY_WITH_TIMEOUT(stretch.elapsed() >= 5000, 10000);
    // And the room goes on meanwhile.
    for (int n = 1; n <= 10; ++n) {
        a.Send("još " + QByteArray::number(n) + "\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(a.HasLine(a.Number() + ": još " + QByteArray::number(n)), 20000);
    }
    sampler.stop();
    qInfo("the relay held %lld KiB before the askers, at most %lld KiB with them", before, most);
#ifndef __SANITIZE_ADDRESS__
    // The queues' budget (64 MiB) and some slack, not 300 copies of 5 MB.
    QVERIFY2(most - before < 96 * 1024, qPrintable(QString::number(most - before)));
#endif
}

void tst_history::newcomerAndLineAtOnce_data()
{
    QTest::addColumn<bool>("catchingUp");
    QTest::newRow("newcomer") << false;
    QTest::newRow("coming back") << true;
}

// Lines said as a peer comes, before its greeting, with it, just after it:
// each reaches it once, in its history or live, never both nor neither.
void tst_history::newcomerAndLineAtOnce()
{
    QFETCH(bool, catchingUp);
    KeepingRelay relay(dir.filePath(QStringLiteral("atonce-%1.db").arg(catchingUp)));
    QVERIFY(relay.Listening());
    Peer talker;
    QVERIFY(talker.Connect(relay.port));
    QTRY_VERIFY(talker.Greeted());
    const QByteArray from = talker.Number() + ": ";
    QByteArrayList said;
    const auto say = [&](const QByteArray &text) {
        said.append(text);
        talker.Send(text + "\r\n");
    };
    // Lines of the talker's that end with the text, history or live.
    const auto times = [](const Peer &peer, const QByteArray &text) {
        const QByteArrayList lines = peer.Lines();
        return std::count_if(lines.cbegin(), lines.cend(), [&](const QByteArray &l) { return l.endsWith(": " + text); });
    };
    for (int round = 1; round <= 40; ++round) {
        const QByteArray n = QByteArray::number(round);
        Peer comer;
        bool connected = false;
        bool greeted = false;
        QObject::connect(&comer.socket, &QTcpSocket::connected, &comer, [&] {
            connected = true;
            if (catchingUp)
                comer.Send("/posle 0\r\n");
            say("spojen " + n);
        });
        QObject::connect(&comer.socket, &QTcpSocket::readyRead, &comer, [&] {
            if (!greeted && comer.Received.contains("konekcija: ")) {
                greeted = true;
                say("pozdravljen " + n);
            }
        });
        comer.socket.connectToHost(QHostAddress::LocalHost, relay.port);
        say("dolazi " + n);
        QTRY_VERIFY(connected && greeted);
        QTRY_VERIFY(comer.HasLineStarting("kraj istorije: "));
        // Whatever is still on its way comes before this.
        say("kraj " + n);
        QTRY_VERIFY(comer.HasLine(from + "kraj " + n) || comer.HasLine("#" + QByteArray::number(said.size()) + ' ' + from + "kraj " + n));
        // A newcomer is shown the last 100; coming back, everything.
        for (const QByteArray &text : said.mid(catchingUp ? 0 : std::max<qsizetype>(0, said.size() - 80)))
            QVERIFY2(times(comer, text) == 1, qPrintable(QStringLiteral("round %1: \"%2\" came %3 times")
                                                             .arg(round)
                                                             .arg(QString::fromUtf8(text))
                                                             .arg(times(comer, text))));
    }
}

void tst_history::largeCatchUp_data()
{
    QTest::addColumn<bool>("stops");
    QTest::addColumn<bool>("outrun");
    QTest::newRow("read slowly") << false << false;
    QTest::newRow("reading stops") << true << false;
    // Last: it adds to the history.
    QTest::newRow("the room says more meanwhile than may wait") << false << true;
}

// A catch-up of more than 20 MiB goes out as its peer reads, however
// slowly; only a peer that stops reading goes, told why, and one for which
// the room said more meanwhile than may wait for it.
void tst_history::largeCatchUp()
{
    QFETCH(bool, stops);
    QFETCH(bool, outrun);
    const qint64 stallMs = 2000;
    if (!large) {
        const QString file = dir.filePath(QStringLiteral("large.db"));
        qputenv("BRELVANA_STALL_LIMIT_MS", QByteArray::number(stallMs));
        large = std::make_unique<KeepingRelay>(file);
        qunsetenv("BRELVANA_STALL_LIMIT_MS");
        QVERIFY(large->Listening());
        Peer a;
        QVERIFY(a.Connect(large->port));
        QTRY_VERIFY(a.Greeted());
        // Until a peer has ended a line, the end of a read ends one.
        a.Send("L0L\r\n");
        QTRY_VERIFY(a.Received.endsWith("L0L\r\n"));
        largeSaid.append("L0L");
        // Long lines: a page of them from the file is more than a queue may hold.
        const QByteArray filler(60000, 'x');
        for (int n = 1; n <= 360; ++n) {
            const QByteArray text = 'L' + QByteArray::number(n) + "L " + filler;
            a.Send(text + "\r\n");
            QTRY_VERIFY(a.Received.endsWith(text + "\r\n"));
            a.Received.clear();
            largeSaid.append(text);
            // Never more waiting for the disk than it takes at once: the
            // last line is in the file before the next ones.
            if (n % 40 == 0) {
                const QByteArray mark = text.left(text.indexOf(' '));
                QTRY_VERIFY_WITH_TIMEOUT(HistoryFileHolds(file, mark), 20000);
            }
        }
    }

    QTcpSocket reader;
    reader.setReadBufferSize(64 * 1024);
    reader.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    reader.connectToHost(QHostAddress::LocalHost, large->port);
    QVERIFY(reader.waitForConnected(10000));
    reader.write("/posle 0\r\n");
    QByteArray got;
    bool disconnected = false;
    QObject::connect(&reader, &QTcpSocket::disconnected, &reader, [&] { disconnected = true; });
    // 64 KiB every 20 ms, a few MB/s; or, past a MiB, nothing at all.
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, &reader, [&] {
        if (!stops || got.size() < 1024 * 1024)
            got += reader.read(64 * 1024);
    });
    pace.start(20);
    const QByteArray end = "kraj istorije: " + QByteArray::number(largeSaid.size()) + "\r\n";
    Peer talker;
    if (outrun) {
        QTRY_VERIFY_WITH_TIMEOUT(got.size() >= 1024 * 1024, 20000);
        QVERIFY(talker.Connect(large->port));
        QTRY_VERIFY(talker.Greeted());
        const QByteArray filler(60000, 'y');
        talker.Send("prvi\r\n");
        QTRY_VERIFY(talker.Received.contains(": prvi\r\n"));
        for (int n = 1; n <= 150; ++n)
            talker.Send(filler + ' ' + QByteArray::number(n) + "\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(large->output.contains("ne stiže istoriju"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(disconnected, 30000);
        got += reader.readAll();
        QVERIFY(!got.contains("kraj istorije"));
        QVERIFY(!got.contains("prvi"));
    } else if (!stops) {
        QTRY_VERIFY_WITH_TIMEOUT(got.endsWith(end) || disconnected, 120000);
        QVERIFY(!disconnected);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(large->output.contains("ne prima istoriju"), 60000);
        // Read again: what was queued, the reason, and the end.
        QObject::disconnect(&pace, nullptr, nullptr, nullptr);
        QObject::connect(&pace, &QTimer::timeout, &reader, [&] { got += reader.readAll(); });
        QTRY_VERIFY_WITH_TIMEOUT(disconnected, 30000);
        got += reader.readAll();
        QVERIFY(!got.contains("kraj istorije"));
    }
    QByteArrayList lines = got.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QVERIFY(lines.first().startsWith("konekcija: "));
    QVERIFY(lines.at(1).startsWith("prisutni: "));
    if (stops || outrun) {
        QVERIFY2(lines.last().startsWith(outrun ? "greška: istorija prekinuta: razgovor" : "greška: istorija prekinuta: veza"),
                 lines.last().left(100).constData());
        QVERIFY(lines.size() > 10);
        lines.removeLast();
    } else {
        QCOMPARE(lines.size(), largeSaid.size() + 3);
        lines.removeLast();
    }
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        QVERIFY2(line.startsWith("istorija: #" + QByteArray::number(i - 1) + ' '), line.left(100).constData());
        QVERIFY2(line.endsWith(": " + largeSaid.at(i - 2) + '\r'), line.left(100).constData());
    }
}

void tst_history::legacyWireKeepsNothing()
{
    const QString file = dir.filePath(QStringLiteral("legacy.db"));
    KeepingRelay relay(file, {QStringLiteral("--legacy-wire")});
    QVERIFY(relay.Listening());
    TestPeer a, b;
    QVERIFY(a.Connect(relay.port));
    a.Send("jedan");
    QTRY_COMPARE(a.Received.count("jedan"), 1);
    QVERIFY(b.Connect(relay.port));
    QTRY_VERIFY(b.Received.contains("konekcija: "));
    a.Send("dva");
    QTRY_VERIFY(b.Received.contains("dva"));
    // The old bytes exactly: a join, then the line, nothing kept or numbered.
    QVERIFY(!b.Received.contains("jedan"));
    QVERIFY(!b.Received.contains("istorij"));
    QVERIFY(!b.Received.contains('#'));
    QVERIFY(!QFile::exists(file));
}

QTEST_GUILESS_MAIN(tst_history)
#include "tst_history.moc"
