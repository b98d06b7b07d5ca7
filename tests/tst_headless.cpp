#include "tests/TestPeer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <tuple>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The two programs that serve with no window; they must behave the same.
void addPrograms()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("brelvana --headless") << QStringLiteral(BRELVANA_EXE);
    QTest::newRow("brelvana-relay") << QStringLiteral(BRELVANA_RELAY_EXE);
}

QStringList ServeArguments(const QString &program)
{
    if (program == QStringLiteral(BRELVANA_EXE))
        return {QStringLiteral("--headless")};
    return {};
}

// The real executable as a headless server on a free port.
struct Headless
{
    // Unread: standard output is a FIFO that only Out() reads, so it fills
    // up as a paused pager's pipe does (QProcess would read it all).
    enum class Output { Read, Unread };

    explicit Headless(const QString &program = QStringLiteral(BRELVANA_EXE), const QStringList &extra = {},
                      Output output = Output::Read)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // It must need no display at all.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        if (output == Output::Unread) {
            const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("out")));
            if (::mkfifo(fifo.constData(), 0600) != 0)
                return;
            // Open first, so that the server's open does not wait for a reader.
            fifoRead = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            process.setStandardOutputFile(QFile::decodeName(fifo));
        }
        // Its output here is the relay's alone (discovery has tests of its own).
        process.start(program, ServeArguments(program) + QStringList{"--port", "0", "--no-announce"} + extra);
    }
    // The port it listens on, from the address line it prints first.
    bool ReadPort()
    {
        return WaitForListeningPort([this] { return Out(); }, port);
    }
    ~Headless()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        if (fifoRead >= 0)
            ::close(fifoRead);
    }
    // Standard output so far.
    QByteArray Out()
    {
        if (fifoRead < 0) {
            out += process.readAllStandardOutput();
            return out;
        }
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fifoRead, buffer, sizeof buffer)) > 0)
            out.append(buffer, n);
        return out;
    }
    // Bytes that wait in the unread FIFO, and how many it holds at most.
    int Unread() const
    {
        int bytes = -1;
        ::ioctl(fifoRead, FIONREAD, &bytes);
        return bytes;
    }
    int Capacity() const { return ::fcntl(fifoRead, F_GETPIPE_SZ); }
    bool Stop(int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        return process.waitForFinished(10000);
    }
    quint16 port = 0;
    QTemporaryDir dir;
    int fifoRead = -1;
    QProcess process;
    QByteArray out;
};

// Counts one byte value in what a peer received, without scanning again
// what it counted before.
struct ByteCount
{
    qsizetype operator()()
    {
        const QByteArray &bytes = peer.Received;
        count += std::count(bytes.begin() + seen, bytes.end(), byte);
        seen = bytes.size();
        return count;
    }
    const TestPeer &peer;
    char byte;
    qsizetype seen = 0;
    qsizetype count = 0;
};

// The log file's lines, each split into its time stamp and its text.
struct LogFileLines
{
    explicit LogFileLines(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QRegularExpression stamped(
            QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d) (.*)$"));
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // The file ends with a line break.
            if (i == lines.size() - 1 && lines.at(i).isEmpty())
                break;
            const QRegularExpressionMatch match = stamped.match(QString::fromUtf8(lines.at(i)));
            if (!match.hasMatch()) {
                Unstamped << QString::fromUtf8(lines.at(i));
                continue;
            }
            Stamps << match.captured(1);
            Texts << match.captured(2);
        }
    }
    QStringList Stamps;
    QStringList Texts;
    QStringList Unstamped;
};

bool FileContains(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
}

// The connection number in a peer's first line, "konekcija: N" (with or
// without its line end); empty until it has come.
QByteArray OwnNumber(const TestPeer &peer)
{
    static const QRegularExpression first(QStringLiteral("^konekcija: (\\d+)"));
    return first.match(QString::fromLatin1(peer.Received)).captured(1).toLatin1();
}

// A headless server with an observer B already in, then a sender A; both
// have had their greeting.
struct Room
{
    explicit Room(const QString &program = QStringLiteral(BRELVANA_EXE), const QStringList &extra = {})
        : server(program, extra)
    {
    }
    bool Open()
    {
        if (!server.ReadPort() || !b.Connect(server.port))
            return false;
        if (!QTest::qWaitFor([&] { return b.Received.endsWith("prisutni: " + OwnNumber(b) + "\r\n"); }, 10000))
            return false;
        greetedB = b.Received;
        if (!a.Connect(server.port))
            return false;
        na = QTest::qWaitFor([&] { return a.Received.contains("prisutni: "); }, 10000) ? OwnNumber(a) : QByteArray();
        nb = OwnNumber(b);
        return !na.isEmpty() && QTest::qWaitFor([&] { return b.Received.endsWith("konekcija: " + na + "\r\n"); }, 10000);
    }
    // What B got after A joined.
    QByteArray ToB() const { return b.Received.mid(greetedB.size() + QByteArray("konekcija: \r\n").size() + na.size()); }
    // The sender's number in place of #.
    QByteArray Fill(QByteArray text) const { return text.replace("#", na); }

    Headless server;
    TestPeer b, a;
    QByteArray na, nb, greetedB;
};

}

class tst_headless : public QObject
{
    Q_OBJECT

private slots:
    void relaysBetweenPeers_data();
    void relaysBetweenPeers();
    void portTaken_data();
    void portTaken();
    void badArguments_data();
    void badArguments();
    void unreadOutputStallsNothing_data();
    void unreadOutputStallsNothing();
    void logFileSurvivesKill_data();
    void logFileSurvivesKill();
    void logFileReopensOnHangup_data();
    void logFileReopensOnHangup();
    void unopenableLogFile_data();
    void unopenableLogFile();
    void greetingNamesThenPresent_data();
    void greetingNamesThenPresent();
    void linesOnTheWire_data();
    void linesOnTheWire();
    void badNames_data();
    void badNames();
    void privateLinesAndUniqueNames_data();
    void privateLinesAndUniqueNames();
    void longPrivateLineStaysPrivate_data();
    void longPrivateLineStaysPrivate();
    void unfinishedCharacterAtEnd();
    void answerInItsPlace();
    void legacyWireKeepsOldBytes_data();
    void legacyWireKeepsOldBytes();
    void legacyReadIsOneLogLine_data();
    void legacyReadIsOneLogLine();
    void telnetStaysOutOfTheRoom_data();
    void telnetStaysOutOfTheRoom();
    void telnetFloodPacesItsSenderAlone_data();
    void telnetFloodPacesItsSenderAlone();
    void linesKeptWhole_data();
    void linesKeptWhole();
    void partialLineAfterSilence();
    void eachPeerInItsEncoding_data();
    void eachPeerInItsEncoding();
    void noDisplay_data();
    void noDisplay();
};

void tst_headless::relaysBetweenPeers_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("signal");
    for (const char *program : {BRELVANA_EXE, BRELVANA_RELAY_EXE}) {
        const QString name = QFileInfo(QString::fromUtf8(program)).fileName();
        QTest::addRow("%s SIGTERM", qPrintable(name)) << QString::fromUtf8(program) << int(SIGTERM);
        QTest::addRow("%s SIGINT", qPrintable(name)) << QString::fromUtf8(program) << int(SIGINT);
    }
}

void tst_headless::relaysBetweenPeers()
{
    QFETCH(QString, program);
    QFETCH(int, signal);
    Headless h(program);
    TestPeer a, b;
    QVERIFY(h.ReadPort());
    QVERIFY(a.Connect(h.port));
    QTRY_COMPARE_WITH_TIMEOUT(h.Out().count("\nkonekcija: "), 1, 10000);
    QVERIFY(b.Connect(h.port));
    QTRY_COMPARE_WITH_TIMEOUT(h.Out().count("\nkonekcija: "), 2, 10000);

    b.Send("abc \x1b[2J\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(a.Received.contains(": abc \xe2\x90\x9b[2J\r\n"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(h.Out().contains(": abc \xe2\x90\x9b[2J\n"), 10000);
    // Every line flushed at once, and no raw escape reaches a terminal.
    QVERIFY(!h.Out().contains('\x1b'));
    QVERIFY(!a.Received.contains('\x1b'));

    QVERIFY(h.Stop(signal));
    QCOMPARE(h.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(h.process.exitCode(), 0);
    // Every connection was closed on the way out.
    QTRY_VERIFY(a.Disconnected);
    QTRY_VERIFY(b.Disconnected);

    // The address first, then the log lines, one per line, in order.
    const QList<QByteArray> lines = h.Out().split('\n');
    QVERIFY(lines.size() >= 4);
    QVERIFY(lines.at(0).startsWith("Adresa: "));
    QVERIFY(lines.at(1).startsWith("konekcija: "));
    QVERIFY(lines.at(2).startsWith("konekcija: "));
}

void tst_headless::portTaken_data()
{
    addPrograms();
}

void tst_headless::portTaken()
{
    QFETCH(QString, program);
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    QProcess process;
    process.start(program, ServeArguments(program) + QStringList{"--port", QString::number(holder.serverPort())});
    QVERIFY(process.waitForFinished(20000));
    QVERIFY(process.exitCode() != 0);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QString::number(holder.serverPort())), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("zauzet")), qPrintable(err));
    // Named as it was started, whichever program it is.
    QVERIFY2(err.startsWith(QFileInfo(program).fileName() + QStringLiteral(": ")), qPrintable(err));
}

void tst_headless::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("unknown encoding") << QStringList{"--headless", "--encoding", "klingon"} << 2 << "klingon";
    QTest::newRow("bad port") << QStringList{"--headless", "--port", "123456"} << 2 << "123456";
    QTest::newRow("log without a server") << QStringList{"--log", "x.log"} << 2 << "--headless";
    QTest::newRow("log with no name") << QStringList{"--headless", "--log", ""} << 2 << "--log";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--headless";
    QTest::newRow("help names the real default") << QStringList{"--help"} << 0 << "(podrazumevano sistemsko: UTF-8)";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "brelvana";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "brelvana: nepoznata opcija „--bogus“.\n"
                                                                        "Sve opcije: brelvana --help\n";
    QTest::newRow("missing value") << QStringList{"--headless", "--port"} << 2 << "„--port“ traži vrednost";
    QTest::newRow("value for a switch") << QStringList{"--headless=1"} << 2 << "„--headless“ ne prima vrednost";
}

void tst_headless::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, mentions);
    QProcess process;
    process.start(QStringLiteral(BRELVANA_EXE), arguments);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), exitCode);
    const QString text = QString::fromUtf8(exitCode == 0 ? process.readAllStandardOutput()
                                                         : process.readAllStandardError());
    QVERIFY2(text.contains(mentions), qPrintable(text));
    // One language: none of Qt's own parser texts.
    for (const char *english : {"Usage", "Options", "Unknown", "Missing", "Unexpected", "Locale"})
        QVERIFY2(!text.contains(QLatin1StringView(english)), qPrintable(text));
    if (exitCode == 2)
        QVERIFY2(text.endsWith(QStringLiteral("Sve opcije: brelvana --help\n")), qPrintable(text));
}

void tst_headless::unreadOutputStallsNothing_data()
{
    addPrograms();
}

void tst_headless::unreadOutputStallsNothing()
{
    QFETCH(QString, program);
    Headless h(program, {}, Headless::Output::Unread);
    QVERIFY(h.fifoRead >= 0);
    QVERIFY(h.ReadPort());
    TestPeer a, b;
    QVERIFY(a.Connect(h.port));
    QVERIFY(b.Connect(h.port));
    QTRY_COMPARE_WITH_TIMEOUT(a.Received.count("konekcija: "), 2, 10000);

    // Nobody reads standard output from here on. Twice the log's cap goes
    // both ways, a step at a time, so no peer is the slow one.
    const qsizetype step = 256 * 1024;
    const QByteArray fromA = QByteArray(step - 2, 'x') + "\r\n";
    const QByteArray fromB = QByteArray(step - 2, 'y') + "\r\n";
    ByteCount xAtB{b, 'x'}, yAtA{a, 'y'};
    qsizetype sent = 0;
    while (sent < 4 * 1024 * 1024) {
        a.Send(fromA);
        b.Send(fromB);
        sent += step - 2;
        QTRY_VERIFY_WITH_TIMEOUT(xAtB() == sent && yAtA() == sent, 20000);
    }
    QVERIFY2(h.Unread() >= h.Capacity() - 4096,
             qPrintable(QStringLiteral("%1 of %2 bytes").arg(h.Unread()).arg(h.Capacity())));

    TestPeer c;
    QVERIFY(c.Connect(h.port));
    QTRY_VERIFY_WITH_TIMEOUT(c.Received.startsWith("konekcija: "), 10000);
    QVERIFY(!a.Disconnected && !b.Disconnected);

    // Reading again: the lines that did not fit are counted where they
    // were left out, and what is logged afterwards follows.
    const QRegularExpression note(QStringLiteral("^\\(izostavljen[oa]? (\\d+) red(a|ova)? dnevnika\\)$"),
                                  QRegularExpression::MultilineOption);
    QTRY_VERIFY_WITH_TIMEOUT(h.Out().contains(" dnevnika)\n"), 20000);
    a.Send("kraj\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(h.Out().contains(": kraj\n"), 10000);
    const QString text = QString::fromUtf8(h.Out());
    const QRegularExpressionMatch match = note.match(text);
    QVERIFY(match.hasMatch());
    QVERIFY(match.captured(1).toLongLong() > 0);
    QVERIFY(match.capturedEnd() < text.lastIndexOf(QStringLiteral(": kraj\n")));
    // What waited in memory was at most the cap, and was all written.
    const qsizetype logged = text.count(u'x') + text.count(u'y');
    QVERIFY2(logged > 64 * 1024 && logged < 2 * sent, qPrintable(QString::number(logged)));
    QVERIFY(!text.contains(QStringLiteral("xy")) && !text.contains(QStringLiteral("yx")));
}

void tst_headless::logFileSurvivesKill_data()
{
    addPrograms();
}

void tst_headless::logFileSurvivesKill()
{
    QFETCH(QString, program);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("brelvana.log"));
    // A zone of its own, so a wrong offset shows.
    qputenv("TZ", "<+0530>-5:30");
    // 200 lines at once: pacing is not what this is about.
    Headless h(program, QStringList{"--log", path} + NoPacing());
    qunsetenv("TZ");
    QVERIFY(h.ReadPort());
    TestPeer a, b;
    QVERIFY(a.Connect(h.port));
    QVERIFY(b.Connect(h.port));
    QTRY_COMPARE_WITH_TIMEOUT(a.Received.count("konekcija: "), 2, 10000);

    // With no more traffic, a line reaches the file within a second or so.
    a.Send("prvi red\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(b.Received.contains(": prvi red\r\n"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FileContains(path, ": prvi red\n"), 2500);

    // Lines that arrive together: each line in the file has its time.
    for (int i = 0; i < 200; ++i)
        a.Send(QStringLiteral("red %1 čćžšđ\r\n").arg(i).toUtf8());
    QTRY_VERIFY_WITH_TIMEOUT(b.Received.contains("red 199 "), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FileContains(path, "red 199 "), 2500);
    QVERIFY(h.Stop(SIGKILL));

    const LogFileLines file(path);
    QVERIFY2(file.Unstamped.isEmpty(), qPrintable(file.Unstamped.join(u'\n')));
    QVERIFY(file.Texts.size() >= 204);
    QVERIFY(file.Texts.at(0).startsWith(QStringLiteral("Adresa: ")));
    QVERIFY(file.Texts.at(1).startsWith(QStringLiteral("konekcija: ")));
    QVERIFY(file.Texts.at(2).startsWith(QStringLiteral("konekcija: ")));
    QVERIFY(file.Texts.at(3).endsWith(QStringLiteral(": prvi red")));
    int next = 0;
    const QRegularExpression numbered(QStringLiteral("red (\\d+) čćžšđ$"));
    for (const QString &text : file.Texts) {
        const QRegularExpressionMatch match = numbered.match(text);
        if (match.hasMatch())
            QCOMPARE(match.captured(1).toInt(), next++);
    }
    QCOMPARE(next, 200);
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString &stamp : file.Stamps) {
        QVERIFY2(stamp.endsWith(QStringLiteral("+05:30")), qPrintable(stamp));
        const QDateTime time = QDateTime::fromString(stamp, Qt::ISODate);
        QVERIFY2(qAbs(time.secsTo(now)) < 120, qPrintable(stamp));
    }
}

void tst_headless::logFileReopensOnHangup_data()
{
    addPrograms();
}

void tst_headless::logFileReopensOnHangup()
{
    QFETCH(QString, program);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("brelvana.log"));
    const QString rotated = path + QStringLiteral(".1");
    Headless h(program, {"--log", path});
    QVERIFY(h.ReadPort());
    TestPeer a;
    QVERIFY(a.Connect(h.port));
    a.Send("pre\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(FileContains(path, ": pre\n"), 10000);

    // As logrotate does it: rename, then SIGHUP.
    QVERIFY(QFile::rename(path, rotated));
    ::kill(pid_t(h.process.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);
    a.Send("posle\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(FileContains(path, ": posle\n"), 10000);
    QVERIFY(!FileContains(path, ": pre\n"));
    QVERIFY(!FileContains(rotated, ": posle\n"));
    QCOMPARE(h.process.state(), QProcess::Running);

    // Still the relay it was, and it still ends cleanly.
    QTRY_VERIFY(a.Received.contains(": posle\r\n"));
    QVERIFY(h.Stop(SIGTERM));
    QCOMPARE(h.process.exitCode(), 0);
    QTRY_VERIFY(a.Disconnected);
}

void tst_headless::unopenableLogFile_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    for (const char *program : {BRELVANA_EXE, BRELVANA_RELAY_EXE}) {
        const QString file = QFileInfo(QString::fromUtf8(program)).fileName();
        QTest::addRow("%s, no such folder", qPrintable(file)) << QString::fromUtf8(program) << "nema/brelvana.log";
        QTest::addRow("%s, a folder", qPrintable(file)) << QString::fromUtf8(program) << "";
    }
}

void tst_headless::unopenableLogFile()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = name.isEmpty() ? dir.path() : dir.filePath(name);
    QProcess process;
    process.start(program, ServeArguments(program) + QStringList{"--port", "0", "--log", path});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("dnevnik")) && err.contains(path), qPrintable(err));
    // It never started serving.
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void tst_headless::greetingNamesThenPresent_data()
{
    addPrograms();
}

void tst_headless::greetingNamesThenPresent()
{
    QFETCH(QString, program);
    Headless h(program);
    QVERIFY(h.ReadPort());
    TestPeer a, b, c;
    QVERIFY(a.Connect(h.port));
    QTRY_VERIFY(a.Received.contains("prisutni: "));
    const QByteArray na = OwnNumber(a);
    QCOMPARE(a.Received, "konekcija: " + na + "\r\nprisutni: " + na + "\r\n");
    a.Send("/ime Ana\r\n");
    QTRY_VERIFY(a.Received.endsWith("ime: " + na + " Ana\r\n"));

    // Its own konekcija first, then the names, then everybody present.
    QVERIFY(b.Connect(h.port));
    QTRY_VERIFY(b.Received.contains("prisutni: "));
    const QByteArray nb = OwnNumber(b);
    QCOMPARE(b.Received, "konekcija: " + nb + "\r\nime: " + na + " Ana\r\nprisutni: " + na + " " + nb + "\r\n");
    // The others get the konekcija line only.
    QTRY_VERIFY(a.Received.endsWith("konekcija: " + nb + "\r\n"));

    // The log shows the name by the number; the wire keeps the number.
    a.Send("zdravo\n");
    QTRY_VERIFY(b.Received.endsWith(na + ": zdravo\r\n"));
    QTRY_VERIFY(h.Out().contains("\n" + na + " (Ana): zdravo\n"));

    // A name ends with its connection: a later one with the same number is
    // nobody yet.
    a.Close();
    QTRY_VERIFY(b.Received.endsWith("dekonekcija: " + na + "\r\n"));
    QVERIFY(c.Connect(h.port));
    QTRY_VERIFY(c.Received.contains("prisutni: "));
    QVERIFY(!c.Received.contains("ime: "));
    QVERIFY(c.Received.endsWith("prisutni: " + nb + " " + OwnNumber(c) + "\r\n"));
}

void tst_headless::linesOnTheWire_data()
{
    // What A sends, one read each, and what every connection gets for
    // each (# is A's number), from each of the two programs.
    struct Case
    {
        const char *name;
        QByteArrayList reads;
        QByteArrayList relayed;
    };
    const QList<Case> cases = {
        {"crlf, lf and end of read", {"a\r\nb", "c\n"}, {"#: a\r\n#: b\r\n", "#: c\r\n"}},
        {"empty lines", {"\n\r\n"}, {"#: \r\n#: \r\n"}},
        {"crlf split over reads", {"x\r", "\ny"}, {"#: x\r\n", "#: y\r\n"}},
        {"lone cr", {"p\rq"}, {"#: p\r\n#: q\r\n"}},
        {"line end in the next read", {"ab", "\r\ncd\n"}, {"#: ab\r\n", "#: cd\r\n"}},
        {"forged notice", {"hi\r\nkonekcija: 99"}, {"#: hi\r\n#: konekcija: 99\r\n"}},
        // A number no connection here has.
        {"forged number", {"hi\r\n99999: la\xc5\xbeno"}, {"#: hi\r\n#: 99999: la\xc5\xbeno\r\n"}},
        // Qt's text views start a line at U+2029 and U+2028: so does the relay.
        {"paragraph separator", {"ok\xe2\x80\xa9Marko: x\n"}, {"#: ok\r\n#: Marko: x\r\n"}},
        {"line separator in the next read", {"ab", "\xe2\x80\xa8" "99999: cd\n"}, {"#: ab\r\n", "#: 99999: cd\r\n"}},
        // Controls reach a terminal as their symbols, not as what they do.
        {"escape and backspace", {"\x1b[2Jx\x08y\n"}, {"#: \xe2\x90\x9b[2Jx\xe2\x90\x88y\r\n"}},
        {"title, clipboard and bell", {"\x1b]0;t\x07\x1b]52;c;aGk=\x07\n"},
         {"#: \xe2\x90\x9b]0;t\xe2\x90\x87\xe2\x90\x9b]52;c;aGk=\xe2\x90\x87\r\n"}},
        {"nul and delete", {QByteArray("a\0b\x7f\n", 5)}, {"#: a\xe2\x90\x80" "b\xe2\x90\xa1\r\n"}},
        {"c1 controls and nel", {"\xc2\x9b" "31m\xc2\x85" "99999: x\n"}, {"#: \xef\xbf\xbd" "31m\xef\xbf\xbd" "99999: x\r\n"}},
        {"tab kept", {"a\tb\n"}, {"#: a\tb\r\n"}},
        {"mark at the start kept", {"\xef\xbb\xbf"}, {"#: \xef\xbb\xbf\r\n"}},
        {"character split over reads", {"\xc4", "\x8d!"}, {"", "#: \xc4\x8d!\r\n"}},
        {"/nick names too", {"/nick Marko\n"}, {"ime: # Marko\r\n"}},
        {"name trimmed", {"/ime   Ana Mari\xc4\x87  \r\n"}, {"ime: # Ana Mari\xc4\x87\r\n"}},
        {"no name command", {"/imenik\n"}, {"#: /imenik\r\n"}},
        {"rename, then text", {"/ime Ana\n", "/ime Vera\nja\n"}, {"ime: # Ana\r\n", "ime: # Vera\r\n#: ja\r\n"}},
    };
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QByteArrayList>("relayed");
    for (const char *program : {BRELVANA_EXE, BRELVANA_RELAY_EXE})
        for (const Case &c : cases)
            QTest::addRow("%s: %s", qPrintable(QFileInfo(QString::fromUtf8(program)).fileName()), c.name)
                << QString::fromUtf8(program) << c.reads << c.relayed;
}

void tst_headless::linesOnTheWire()
{
    QFETCH(QString, program);
    QFETCH(QByteArrayList, reads);
    QFETCH(QByteArrayList, relayed);
    Room r(program);
    QVERIFY(r.Open());
    QByteArray expected;
    for (int i = 0; i < reads.size(); ++i) {
        r.a.Send(reads.at(i));
        expected += r.Fill(relayed.at(i));
        // A read that relays nothing may join the next one: the result is
        // the same.
        if (!relayed.at(i).isEmpty())
            QTRY_COMPARE(r.ToB(), expected);
    }
    QCOMPARE(r.ToB(), expected);
    QTRY_VERIFY(r.a.Received.endsWith(expected));
    // Nothing that A sent made a line of the server's own in the log, nor
    // one of somebody else's.
    r.a.Send("<end>");
    QTRY_VERIFY(r.server.Out().contains("): <end>\n") || r.server.Out().contains(r.na + ": <end>\n"));
    for (const QByteArray &line : r.server.Out().split('\n'))
        QVERIFY2(!line.startsWith("konekcija: 99") && !line.startsWith("99999: ") && !line.startsWith("Marko: ")
                     && !line.contains('\x1b'),
                 line.constData());
}

void tst_headless::badNames_data()
{
    // A name command, whether the name is taken, from each of the two
    // programs (the rules themselves: tst_protocol).
    QByteArray letters;
    for (int i = 0; i < 32; ++i)
        letters += "\xc4\x8d";
    const QList<std::tuple<const char *, QByteArray, bool>> cases = {
        {"empty", "/ime\r\n", false},
        {"only spaces", "/ime    \n", false},
        {"33 characters", "/ime " + QByteArray(33, 'x') + "\n", false},
        {"32 characters", "/ime " + QByteArray(32, 'x') + "\n", true},
        {"32 letters of two bytes", "/ime " + letters + "\n", true},
        {"other scripts", "/ime \xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xc4\x90or\xc4\x91" "e\n", true},
        {"control character", "/ime a\x01" "b\n", false},
        {"escape sequence", "/ime \x1b[2Jb\n", false},
        {"bidi override", "/ime a\xe2\x80\xae" "b\n", false},
        {"noncharacter", "/ime a\xef\xb7\x90" "b\n", false},
        {"a number", "/ime 12\n", false},
        {"a number with an invisible joiner", "/ime 11\xcd\x8f\n", false},
        {"a notice word", "/ime konekcija\n", false},
        {"a notice word in cyrillic", "/ime конекција\n", false},
        {"a notice word with a cyrillic k", "/ime \xd0\xbaonekcija\n", false},
        {"the log's own form", "/ime 12 (Ana)\n", false},
        {"a serbian name", "/ime \xc4\x86iri\xc4\x87\n", true},
        {"a colon", "/ime a: b\n", false},
    };
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("accepted");
    for (const char *program : {BRELVANA_EXE, BRELVANA_RELAY_EXE})
        for (const auto &[name, command, accepted] : cases)
            QTest::addRow("%s: %s", qPrintable(QFileInfo(QString::fromUtf8(program)).fileName()), name)
                << QString::fromUtf8(program) << command << accepted;
}

void tst_headless::badNames()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, command);
    QFETCH(bool, accepted);
    Room r(program);
    QVERIFY(r.Open());
    const QByteArray before = r.a.Received;
    r.a.Send(command);
    r.a.Send("\n<mark>\n");
    const QByteArray mark = r.na + ": <mark>\r\n";
    QTRY_VERIFY(r.a.Received.endsWith(mark));
    const QByteArray toA = r.a.Received.mid(before.size());
    if (accepted) {
        QVERIFY2(toA.startsWith("ime: " + r.na + " "), toA.constData());
        QVERIFY(r.ToB().startsWith("ime: " + r.na + " "));
        return;
    }
    // An error to A alone; the others see nothing of it.
    QVERIFY2(toA.startsWith("gre\xc5\xa1ka: "), toA.constData());
    QCOMPARE(toA.count("\r\n"), 3);
    QTRY_COMPARE(r.ToB(), r.na + ": \r\n" + mark);
    QVERIFY(!r.server.Out().contains("gre\xc5\xa1ka"));
}

void tst_headless::privateLinesAndUniqueNames_data()
{
    addPrograms();
}

// Ana, Marko and Vesna, as three nc sessions would be.
void tst_headless::privateLinesAndUniqueNames()
{
    QFETCH(QString, program);
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relay.log"));
    Headless h(program, {QStringLiteral("--log"), path});
    QVERIFY(h.ReadPort());
    TestPeer ana, marko, vesna;
    QList<QByteArray> numbers;
    for (const auto &[peer, name] : {std::pair{&ana, "Ana"}, {&marko, "Marko"}, {&vesna, "Vesna"}}) {
        QVERIFY(peer->Connect(h.port));
        QTRY_VERIFY(peer->Received.contains("prisutni: "));
        numbers.append(OwnNumber(*peer));
        peer->Send(QByteArray("/ime ") + name + "\r\n");
        QTRY_VERIFY(peer->Received.contains("ime: " + numbers.constLast() + ' ' + name + "\r\n"));
    }
    const QByteArray a = numbers.at(0), m = numbers.at(1), v = numbers.at(2);
    QTRY_VERIFY(ana.Received.contains("ime: " + v + " Vesna\r\n"));
    // Everyone has seen what came before the mark once it reaches the last.
    const auto mark = [&](TestPeer &from, const QByteArray &number, const QByteArray &text) {
        const auto seen = [&](const TestPeer &p) { return p.Received.endsWith(number + ": " + text + "\r\n"); };
        from.Send(text + "\r\n");
        return QTest::qWaitFor([&] { return seen(ana) && seen(marko) && seen(vesna); }, 10000);
    };
    const qsizetype vesnaBefore = vesna.Received.size();
    ana.Send("/msg Marko tajna\r\n/msg Nepostoji x\r\n");
    QVERIFY(mark(ana, a, "<1>"));
    const QByteArray secret = "privatno: " + a + ' ' + m + ": tajna\r\n";
    QVERIFY2(ana.Received.contains(secret + "gre\xc5\xa1ka: niko od prisutnih se ne zove \xe2\x80\x9eNepostoji\xe2\x80\x9c\r\n"),
             ana.Received.constData());
    QVERIFY(marko.Received.contains(secret));
    QVERIFY(!marko.Received.contains("gre\xc5\xa1ka"));
    QCOMPARE(vesna.Received.mid(vesnaBefore), a + ": <1>\r\n");

    // Ana's name, in other letters, is hers while she is here.
    vesna.Send("/ime ana\r\n/ime \xd0\x90na\r\n/ime ANA\r\n");
    QVERIFY(mark(vesna, v, "<2>"));
    QCOMPARE(vesna.Received.count("je zauzeto\r\n"), 3);
    QCOMPARE(vesna.Received.count("ime: " + v + ' '), 1);
    QVERIFY(!marko.Received.contains("zauzeto"));
    QVERIFY(!ana.Received.contains("zauzeto"));
    ana.Close();
    QTRY_VERIFY(vesna.Received.contains("dekonekcija: " + a + "\r\n"));
    vesna.Send("/ime ana\r\n");
    QTRY_VERIFY(marko.Received.contains("ime: " + v + " ana\r\n"));

    // The logs tell who wrote to whom, never what.
    const QByteArray note = "privatno: " + a + " (Ana) \xe2\x86\x92 " + m + " (Marko)\n";
    QTRY_VERIFY(h.Out().contains(note));
    QTRY_VERIFY(FileContains(path, note));
    QVERIFY(!h.Out().contains("tajna"));
    QVERIFY(!FileContains(path, "tajna"));
}

void tst_headless::longPrivateLineStaysPrivate_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("named");
    QTest::addColumn<QByteArray>("letter");
    for (const auto &[name, program] : {std::pair{"brelvana --headless", BRELVANA_EXE},
                                        std::pair{"brelvana-relay", BRELVANA_RELAY_EXE}}) {
        QTest::addRow("%s, after a line end", name) << QString::fromLatin1(program) << true << QByteArray("t");
        QTest::addRow("%s, letters of two bytes", name) << QString::fromLatin1(program) << true
                                                         << QByteArray("\xc5\xa1");
        // Its first line: the relay does not know yet that it ends lines.
        QTest::addRow("%s, the first line it sends", name) << QString::fromLatin1(program) << false << QByteArray("t");
    }
}

// A /msg of 200 Ki characters reaches its receiver alone, whole, or is
// refused: none of it goes to the room, the log or the log file.
void tst_headless::longPrivateLineStaysPrivate()
{
    QFETCH(QString, program);
    QFETCH(bool, named);
    QFETCH(QByteArray, letter);
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relay.log"));
    Headless h(program, {QStringLiteral("--log"), path});
    QVERIFY(h.ReadPort());
    TestPeer marko, vesna, sender;
    for (TestPeer *peer : {&marko, &vesna, &sender}) {
        QVERIFY(peer->Connect(h.port));
        QTRY_VERIFY(peer->Received.contains("prisutni: "));
    }
    marko.Send("/ime Marko\r\n");
    QTRY_VERIFY(vesna.Received.contains(" Marko\r\n"));
    if (named) {
        sender.Send("/ime Ana\r\n");
        QTRY_VERIFY(vesna.Received.contains(" Ana\r\n"));
    }
    const qsizetype markoBefore = marko.Received.size(), vesnaBefore = vesna.Received.size();
    const QByteArray text = letter.repeated(200 * 1024);
    sender.Send("/msg Marko " + text + "\r\n<mark>\r\n");
    const QByteArray mark = OwnNumber(sender) + ": <mark>\r\n";
    QTRY_VERIFY_WITH_TIMEOUT(vesna.Received.endsWith(mark) && marko.Received.endsWith(mark), 30000);
    QVERIFY(sender.Received.endsWith(mark));
    QCOMPARE(vesna.Received.mid(vesnaBefore), mark);
    const QByteArray toMarko = marko.Received.mid(markoBefore);
    const QByteArray whole = "privatno: " + OwnNumber(sender) + ' ' + OwnNumber(marko) + ": " + text + "\r\n";
    const QByteArray refused = "gre\xc5\xa1ka: red s komandom /msg je du\xc5\xbei od ";
    if (toMarko == whole + mark) {
        QVERIFY(sender.Received.contains(whole));
    } else {
        QCOMPARE(toMarko, mark);
        QVERIFY2(sender.Received.contains(refused), sender.Received.right(300).constData());
    }
    const QByteArray piece = letter.repeated(64);
    QTRY_VERIFY(h.Out().contains(" <mark>\n"));
    QTRY_VERIFY(FileContains(path, " <mark>\n"));
    QVERIFY(!h.Out().contains(piece));
    QVERIFY(!FileContains(path, piece));
}

void tst_headless::unfinishedCharacterAtEnd()
{
    Room r;
    QVERIFY(r.Open());
    r.a.Send("/ime Ana\nab\xc4");
    QTRY_VERIFY(r.ToB().endsWith(r.na + ": ab\r\n"));
    r.a.Close();
    // The unfinished character as U+FFFD in a last line, then the end.
    QTRY_COMPARE(r.ToB(), "ime: " + r.na + " Ana\r\n" + r.na + ": ab\r\n" + r.na + ": \xef\xbf\xbd\r\n"
                              + "dekonekcija: " + r.na + "\r\n");
    QTRY_VERIFY(r.server.Out().contains(r.na + " (Ana): \xef\xbf\xbd\ndekonekcija: " + r.na + " (Ana)\n"));
}

// Lines of one read go out together; an error among them still reaches
// the sender between the lines before and after it.
void tst_headless::answerInItsPlace()
{
    Room r;
    QVERIFY(r.Open());
    const QByteArray before = r.a.Received;
    r.a.Send("prvi\n/ime \n drugi\n");
    QTRY_VERIFY(r.a.Received.endsWith(r.na + ":  drugi\r\n"));
    const QList<QByteArray> toA = r.a.Received.mid(before.size()).split('\n');
    QCOMPARE(toA.size(), 4);
    QCOMPARE(toA.at(0), r.na + ": prvi\r");
    QVERIFY2(toA.at(1).startsWith("gre\xc5\xa1ka: "), toA.at(1).constData());
    QCOMPARE(toA.at(2), r.na + ":  drugi\r");
    QTRY_COMPARE(r.ToB(), r.na + ": prvi\r\n" + r.na + ":  drugi\r\n");
}

void tst_headless::legacyWireKeepsOldBytes_data()
{
    addPrograms();
}

// The old format byte for byte: no line ends, no greeting, no names, a
// mark at the start dropped, an unfinished character at the end lost.
void tst_headless::legacyWireKeepsOldBytes()
{
    QFETCH(QString, program);
    Headless h(program, {QStringLiteral("--legacy-wire")});
    QVERIFY(h.ReadPort());
    TestPeer a, b;
    QVERIFY(a.Connect(h.port));
    QTRY_VERIFY(!OwnNumber(a).isEmpty());
    const QByteArray na = OwnNumber(a);
    QTRY_COMPARE(h.Out().count("\nkonekcija: "), 1);
    QVERIFY(b.Connect(h.port));
    QTRY_COMPARE(h.Out().count("\nkonekcija: "), 2);
    QTRY_VERIFY(!OwnNumber(b).isEmpty());
    const QByteArray nb = OwnNumber(b);
    QTRY_COMPARE(a.Received, "konekcija: " + na + "konekcija: " + nb);

    a.Send("\xef\xbb\xbf");
    a.Send("/ime Ana");
    QTRY_VERIFY(b.Received.endsWith("/ime Ana"));
    a.Send("hi\r\nkonekcija: 99");
    QTRY_VERIFY(b.Received.endsWith(na + ": hi\r\nkonekcija: 99"));
    a.Send("y\xc4");
    QTRY_VERIFY(b.Received.endsWith(na + ": y"));
    a.Close();
    QTRY_VERIFY(b.Received.endsWith("dekonekcija: " + na));
    // The first read held only the mark: it relayed nothing.
    QCOMPARE(b.Received, "konekcija: " + nb + na + ": /ime Ana" + na + ": hi\r\nkonekcija: 99" + na + ": y"
                             + "dekonekcija: " + na);
}

void tst_headless::legacyReadIsOneLogLine_data()
{
    addPrograms();
}

// The old format relays a read with its line breaks, as it always did;
// the log writes it as one line, so no line of it reads as the server's.
void tst_headless::legacyReadIsOneLogLine()
{
    QFETCH(QString, program);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("brelvana.log"));
    Headless h(program, {"--legacy-wire", "--log", path});
    QVERIFY(h.ReadPort());
    TestPeer a;
    QVERIFY(a.Connect(h.port));
    QTRY_VERIFY(!OwnNumber(a).isEmpty());
    const QByteArray na = OwnNumber(a);
    a.Send("ok\n11: x\ndekonekcija: 11\n");
    QTRY_VERIFY(a.Received.endsWith(na + ": ok\n11: x\ndekonekcija: 11\n"));
    const QByteArray logged = na + ": ok\xe2\x90\xa4" "11: x\xe2\x90\xa4" "dekonekcija: 11\xe2\x90\xa4";
    QTRY_VERIFY(h.Out().contains("\n" + logged + "\n"));
    QTRY_VERIFY(FileContains(path, " " + logged + "\n"));

    // Besides the address (printed again should it change), these lines
    // and no other.
    QByteArrayList out = h.Out().split('\n');
    out.removeIf([](const QByteArray &line) { return line.startsWith("Adresa: "); });
    QCOMPARE(out, (QByteArrayList{"konekcija: " + na, logged, ""}));
    const LogFileLines file(path);
    QVERIFY2(file.Unstamped.isEmpty(), qPrintable(file.Unstamped.join(u'\n')));
    QStringList texts = file.Texts;
    texts.removeIf([](const QString &line) { return line.startsWith(QStringLiteral("Adresa: ")); });
    QCOMPARE(texts, (QStringList{"konekcija: " + QString::fromLatin1(na), QString::fromUtf8(logged)}));
}

namespace {

// The 30 bytes Debian's telnet opens with on port 23, and the answers they
// call for: every option refused.
const QByteArray TelnetOpening = QByteArray::fromHex("fffd26fffb26fffd03fffb18fffb1ffffb20fffb21fffb22fffb27fffd05");

QByteArray Refusals(const QByteArray &negotiation)
{
    QByteArray answers;
    for (qsizetype i = 0; i + 2 < negotiation.size(); i += 3)
        answers += QByteArray("\xff") + (negotiation.at(i + 1) == '\xfd' ? '\xfc' : '\xfe') + negotiation.at(i + 2);
    return answers;
}

}

void tst_headless::telnetStaysOutOfTheRoom_data()
{
    addPrograms();
}

// A telnet client's negotiation, interrupt and timing mark reach nobody:
// the others get its line alone, it gets refusals and its line, the log
// one line.
void tst_headless::telnetStaysOutOfTheRoom()
{
    QFETCH(QString, program);
    Room r(program);
    QVERIFY(r.Open());
    const QByteArray greeted = r.a.Received;
    r.a.Send(TelnetOpening);
    QTRY_COMPARE(r.a.Received.mid(greeted.size()), Refusals(TelnetOpening));
    r.a.Send("zdravo\r\n");
    QTRY_VERIFY(r.ToB().endsWith("\r\n"));
    QCOMPARE(r.ToB(), r.na + ": zdravo\r\n");
    const QByteArray interrupt = QByteArray::fromHex("fff4fffd06");
    r.a.Send(interrupt);
    QTRY_VERIFY(r.a.Received.endsWith("\xff\xfc\x06"));
    // Split in the middle of a command, a subnegotiation with IAC IAC
    // inside it, CR NUL: still nothing but the text.
    r.a.Send("a\xff");
    QTRY_VERIFY(r.a.Received.endsWith("\xff\xfc\x06"));
    r.a.Send(QByteArray("\xfd\x01" "b\xff\xfa\x18\x00xterm\xff\xff\xff\xf0" "c\r\0d\r\n", 22));
    QTRY_VERIFY(r.ToB().endsWith(r.na + ": d\r\n"));
    QCOMPARE(r.ToB(), r.na + ": zdravo\r\n" + r.na + ": abc\r\n" + r.na + ": d\r\n");
    // An escaped 0xff is a byte of text: not UTF-8, so windows-1250 ("˙"),
    // and it goes back to a peer that speaks Telnet escaped.
    r.a.Send("x\xff\xffy\r\n");
    QTRY_VERIFY2(r.ToB().endsWith(r.na + ": x\xcb\x99y\r\n"), r.ToB().toHex(' ').constData());
    QTRY_VERIFY(r.a.Received.endsWith(r.na + ": x\xff\xffy\r\n"));
    QCOMPARE(r.a.Received.mid(greeted.size()), Refusals(TelnetOpening) + r.na + ": zdravo\r\n" + "\xff\xfc\x06"
                                                   + "\xff\xfc\x01" + r.na + ": abc\r\n" + r.na + ": d\r\n"
                                                   + r.na + ": x\xff\xffy\r\n");
    // Asked again, an option already refused gets no second answer.
    const qsizetype answered = r.a.Received.size();
    r.a.Send(TelnetOpening + interrupt + "ponovo\r\n");
    QTRY_VERIFY(r.a.Received.endsWith(r.na + ": ponovo\r\n"));
    QCOMPARE(r.a.Received.mid(answered), r.na + ": ponovo\r\n");
    // B never negotiated: not one Telnet byte went to it.
    QVERIFY(!r.b.Received.contains('\xff'));
    QByteArrayList logged = r.server.Out().split('\n');
    logged.removeIf([&](const QByteArray &line) { return !line.startsWith(r.na + ": "); });
    QCOMPARE(logged, (QByteArrayList{r.na + ": zdravo", r.na + ": abc", r.na + ": d", r.na + ": x\xcb\x99y",
                                     r.na + ": ponovo"}));
}

void tst_headless::telnetFloodPacesItsSenderAlone_data()
{
    addPrograms();
}

// A peer that asks for every option over and over and never reads the
// refusals: the others' lines go on arriving, and once the room's lines
// back up behind it, it is let go as any reader that stopped, alone.
void tst_headless::telnetFloodPacesItsSenderAlone()
{
    QFETCH(QString, program);
    qputenv("BRELVANA_STALL_LIMIT_MS", "2000");
    Room r(program, NoPacing());
    qunsetenv("BRELVANA_STALL_LIMIT_MS");
    QVERIFY(r.Open());

    QTcpSocket flooder;
    flooder.connectToHost(QHostAddress::LocalHost, r.server.port);
    QVERIFY(flooder.waitForConnected(10000));
    QTRY_VERIFY(r.b.Received.endsWith("\r\n") && r.b.Lines().last().startsWith("konekcija: ")
                && r.b.Lines().last() != "konekcija: " + r.na);
    const QByteArray number = r.b.Lines().last().mid(11);
    // Reads nothing more: what the relay sends it waits in the kernel.
    flooder.setReadBufferSize(1);
    QByteArray asking;
    for (int option = 0; option < 256; ++option)
        asking += QByteArray("\xff\xfd") + char(option) + QByteArray("\xff\xfb") + char(option);
    QByteArray piece;
    while (piece.size() < 64 * 1024)
        piece += asking;
    qint64 sent = 0;
    const auto pump = [&] {
        while (flooder.state() == QAbstractSocket::ConnectedState && flooder.bytesToWrite() < 1024 * 1024
               && sent < 256 * 1024 * 1024) {
            flooder.write(piece);
            sent += piece.size();
        }
    };
    QObject::connect(&flooder, &QTcpSocket::bytesWritten, &flooder, pump);
    pump();

    for (int i = 0; i < 20; ++i) {
        const QByteArray line = "red " + QByteArray::number(i);
        r.a.Send(line + "\r\n");
        QTRY_VERIFY(r.b.HasLine(r.na + ": " + line));
    }
    QVERIFY(flooder.state() == QAbstractSocket::ConnectedState);

    // The room's lines fill its queue; it goes, the others stay.
    const QByteArray line = QByteArray(1000, 'x') + "\r\n";
    QByteArray flood;
    for (int i = 0; i < 20000; ++i)
        flood += line;
    r.a.Send(flood);
    QTRY_VERIFY_WITH_TIMEOUT(r.b.HasLine("dekonekcija: " + number), 60000);
    ByteCount xs{r.b, 'x'};
    QTRY_COMPARE_WITH_TIMEOUT(xs(), 20000 * 1000, 60000);
    QVERIFY(!r.a.Disconnected && !r.b.Disconnected);
}

void tst_headless::linesKeptWhole_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("endedALine");
    QTest::addColumn<QByteArray>("heard");
    for (const auto &[name, program] : {std::pair{"brelvana --headless", BRELVANA_EXE},
                                        std::pair{"brelvana-relay", BRELVANA_RELAY_EXE}}) {
        QTest::addRow("%s, after a line end", name) << QString::fromLatin1(program) << true
                                                    << QByteArray("#: prvi\r\n#: hello\r\n");
        // The client window sends its line with no line end: a read ends it.
        QTest::addRow("%s, never a line end", name) << QString::fromLatin1(program) << false
                                                    << QByteArray("#: hel\r\n#: lo\r\n");
    }
}

// A line that comes in two reads is one line, once the peer has shown it
// ends its lines; one that never did has each read as a line.
void tst_headless::linesKeptWhole()
{
    QFETCH(QString, program);
    QFETCH(bool, endedALine);
    QFETCH(QByteArray, heard);
    Room r(program);
    QVERIFY(r.Open());
    if (endedALine) {
        r.a.Send("prvi\r\n");
        QTRY_COMPARE(r.ToB(), r.na + ": prvi\r\n");
    }
    // The refusal tells that the server has read the first piece on its own.
    r.a.Send("hel\xff\xfd\x01");
    QTRY_VERIFY(r.a.Received.contains("\xff\xfc\x01"));
    r.a.Send(endedALine ? "lo\r\n" : "lo");
    QTRY_COMPARE(r.ToB(), r.Fill(heard));
}

// Silence ends a waiting line; the line end that comes after it makes no
// empty line.
void tst_headless::partialLineAfterSilence()
{
    Room r;
    QVERIFY(r.Open());
    r.a.Send("prvi\nabc");
    QTRY_COMPARE_WITH_TIMEOUT(r.ToB(), r.Fill("#: prvi\r\n#: abc\r\n"), 15000);
    r.a.Send("\r\nkraj\r\n");
    QTRY_COMPARE(r.ToB(), r.Fill("#: prvi\r\n#: abc\r\n#: kraj\r\n"));
}

void tst_headless::eachPeerInItsEncoding_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QByteArray>("legacyText");
    QTest::addColumn<QByteArray>("legacyHears");
    // "Čačak", and a character windows-1250 lacks, which goes to it as '?'.
    const QByteArray cp1250 = "\xc8" "a\xe8" "ak";
    QTest::newRow("brelvana --headless") << QStringLiteral(BRELVANA_EXE) << QStringList{} << cp1250
                                         << QByteArray(cp1250 + " ?");
    QTest::newRow("brelvana-relay") << QStringLiteral(BRELVANA_RELAY_EXE) << QStringList{} << cp1250
                                    << QByteArray(cp1250 + " ?");
    QTest::newRow("--encoding ISO-8859-2") << QStringLiteral(BRELVANA_RELAY_EXE)
                                           << QStringList{"--encoding", "ISO-8859-2"} << cp1250
                                           << QByteArray(cp1250 + " ?");
    QTest::newRow("--encoding cp852") << QStringLiteral(BRELVANA_RELAY_EXE)
                                      << QStringList{"--encoding", "IBM852"} << QByteArray("\xac" "a\x9f" "ak")
                                      << QByteArray("\xac" "a\x9f" "ak ?");
}

// A peer that writes its code page and one that writes UTF-8 read each
// other right, and the log shows both right.
void tst_headless::eachPeerInItsEncoding()
{
    QFETCH(QString, program);
    QFETCH(QStringList, extra);
    QFETCH(QByteArray, legacyText);
    QFETCH(QByteArray, legacyHears);
    Room r(program, extra);
    QVERIFY(r.Open());
    const QByteArray utf8 = "\xc4\x8c" "a\xc4\x8d" "ak";
    r.a.Send(legacyText + "\r\n");
    QTRY_COMPARE(r.ToB(), r.na + ": " + utf8 + "\r\n");
    QTRY_VERIFY(r.a.Received.endsWith(r.na + ": " + legacyText + "\r\n"));
    r.b.Send(utf8 + " \xd0\xb6\r\n");
    QTRY_VERIFY(r.a.Received.endsWith(r.nb + ": " + legacyHears + "\r\n"));
    QTRY_VERIFY(r.ToB().endsWith(r.nb + ": " + utf8 + " \xd0\xb6\r\n"));
    QTRY_VERIFY(r.server.Out().contains("\n" + r.na + ": " + utf8 + "\n"));
    QTRY_VERIFY(r.server.Out().contains("\n" + r.nb + ": " + utf8 + " \xd0\xb6\n"));
}

void tst_headless::noDisplay_data()
{
    QTest::addColumn<QString>("display");
    QTest::newRow("none") << QString();
    // A display with no server behind it.
    int free = 99;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free)))
        ++free;
    QTest::newRow("one that cannot be opened") << QStringLiteral(":%1").arg(free);
}

// Without a display the program says so and how to serve without one,
// whether DISPLAY is unset or names a display that is not there.
void tst_headless::noDisplay()
{
    QFETCH(QString, display);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DISPLAY"));
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(BRELVANA_EXE), {"--port", "0"});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.startsWith(QStringLiteral("brelvana: ")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("brelvana --headless")), qPrintable(err));
    if (!display.isEmpty())
        QVERIFY2(err.contains(display), qPrintable(err));
}

QTEST_GUILESS_MAIN(tst_headless)
#include "tst_headless.moc"
