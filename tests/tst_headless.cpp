#include "TestPeer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

namespace {

// The real executable as a headless server on a free port: brelvana
// --headless, or the daemon when asked.
struct Headless
{
    explicit Headless(QStringList extra = {}, bool daemon = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // It must need no display at all.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        if (daemon)
            process.start(QStringLiteral(BRELVANA_RELAY_EXE), QStringList{"--port", "0"} + extra);
        else
            process.start(QStringLiteral(BRELVANA_EXE), QStringList{"--headless", "--port", "0"} + extra);
    }
    // The port it listens on, from the address line it prints first.
    bool ReadPort()
    {
        const QRegularExpression line(QStringLiteral("^Adresa: [0-9.]+ port:(\\d+)$"),
                                      QRegularExpression::MultilineOption);
        if (!QTest::qWaitFor([&] { return line.match(QString::fromUtf8(Out())).hasMatch(); }, 20000))
            return false;
        port = quint16(line.match(QString::fromUtf8(Out())).captured(1).toUInt());
        return port != 0;
    }
    ~Headless()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Standard output so far.
    QByteArray Out()
    {
        out += process.readAllStandardOutput();
        return out;
    }
    bool Stop(int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        return process.waitForFinished(10000);
    }
    quint16 port = 0;
    QProcess process;
    QByteArray out;
};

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
    explicit Room(QStringList extra = {}, bool daemon = false) : server(extra, daemon) {}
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
    void portTaken();
    void badArguments_data();
    void badArguments();
    void greetingNamesThenPresent_data();
    void greetingNamesThenPresent();
    void linesOnTheWire_data();
    void linesOnTheWire();
    void badNames_data();
    void badNames();
    void unfinishedCharacterAtEnd();
    void legacyWireKeepsOldBytes_data();
    void legacyWireKeepsOldBytes();
};

void tst_headless::relaysBetweenPeers_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_headless::relaysBetweenPeers()
{
    QFETCH(int, signal);
    Headless h;
    TestPeer a, b;
    QVERIFY(h.ReadPort());
    QVERIFY(a.Connect(h.port));
    QTRY_COMPARE_WITH_TIMEOUT(h.Out().count("\nkonekcija: "), 1, 10000);
    QVERIFY(b.Connect(h.port));
    QTRY_COMPARE_WITH_TIMEOUT(h.Out().count("\nkonekcija: "), 2, 10000);

    b.Send("abc \x1b[2J\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(a.Received.contains(": abc \x1b[2J\r\n"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(h.Out().contains(": abc \xe2\x90\x9b[2J\n"), 10000);
    // Every line flushed at once, and no raw escape reaches the terminal.
    QVERIFY(!h.Out().contains('\x1b'));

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

void tst_headless::portTaken()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    QProcess process;
    process.start(QStringLiteral(BRELVANA_EXE),
                  QStringList{"--headless", "--port", QString::number(holder.serverPort())});
    QVERIFY(process.waitForFinished(20000));
    QVERIFY(process.exitCode() != 0);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QString::number(holder.serverPort())), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("zauzet")), qPrintable(err));
}

void tst_headless::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("unknown encoding") << QStringList{"--headless", "--encoding", "klingon"} << 2 << "klingon";
    QTest::newRow("bad port") << QStringList{"--headless", "--port", "123456"} << 2 << "123456";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--headless";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "brelvana";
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
}

void tst_headless::greetingNamesThenPresent_data()
{
    QTest::addColumn<bool>("daemon");
    QTest::newRow("brelvana --headless") << false;
    QTest::newRow("brelvana-relay") << true;
}

void tst_headless::greetingNamesThenPresent()
{
    QFETCH(bool, daemon);
    Headless h({}, daemon);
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
    // each (# is A's number).
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QByteArrayList>("relayed");
    QTest::newRow("crlf, lf and end of read") << QByteArrayList{"a\r\nb", "c\n"}
                                               << QByteArrayList{"#: a\r\n#: b\r\n", "#: c\r\n"};
    QTest::newRow("empty lines") << QByteArrayList{"\n\r\n"} << QByteArrayList{"#: \r\n#: \r\n"};
    QTest::newRow("crlf split over reads") << QByteArrayList{"x\r", "\ny"} << QByteArrayList{"#: x\r\n", "#: y\r\n"};
    QTest::newRow("lone cr") << QByteArrayList{"p\rq"} << QByteArrayList{"#: p\r\n#: q\r\n"};
    QTest::newRow("forged notice") << QByteArrayList{"hi\r\nkonekcija: 99"}
                                   << QByteArrayList{"#: hi\r\n#: konekcija: 99\r\n"};
    QTest::newRow("forged number") << QByteArrayList{"hi\r\n12: la\xc5\xbeno"}
                                   << QByteArrayList{"#: hi\r\n#: 12: la\xc5\xbeno\r\n"};
    QTest::newRow("mark at the start kept") << QByteArrayList{"\xef\xbb\xbf"} << QByteArrayList{"#: \xef\xbb\xbf\r\n"};
    QTest::newRow("character split over reads") << QByteArrayList{"\xc4", "\x8d!"}
                                                << QByteArrayList{"", "#: \xc4\x8d!\r\n"};
    QTest::newRow("/nick names too") << QByteArrayList{"/nick Marko\n"} << QByteArrayList{"ime: # Marko\r\n"};
    QTest::newRow("name trimmed") << QByteArrayList{"/ime   Ana Mari\xc4\x87  \r\n"}
                                  << QByteArrayList{"ime: # Ana Mari\xc4\x87\r\n"};
    QTest::newRow("no name command") << QByteArrayList{"/imenik\n"} << QByteArrayList{"#: /imenik\r\n"};
    QTest::newRow("rename, then text") << QByteArrayList{"/ime Ana\n", "/ime Vera\nja\n"}
                                       << QByteArrayList{"ime: # Ana\r\n", "ime: # Vera\r\n#: ja\r\n"};
}

void tst_headless::linesOnTheWire()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QByteArrayList, relayed);
    Room r;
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
    // Nothing that A sent made a line of the server's own in the log.
    r.a.Send("<end>");
    QTRY_VERIFY(r.server.Out().contains("): <end>\n") || r.server.Out().contains(r.na + ": <end>\n"));
    for (const QByteArray &line : r.server.Out().split('\n'))
        QVERIFY2(!line.startsWith("konekcija: 99") && !line.startsWith("12: "), line.constData());
}

void tst_headless::badNames_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty") << QByteArray("/ime\r\n") << false;
    QTest::newRow("only spaces") << QByteArray("/ime    \n") << false;
    QTest::newRow("33 characters") << "/ime " + QByteArray(33, 'x') + "\n" << false;
    QTest::newRow("32 characters") << "/ime " + QByteArray(32, 'x') + "\n" << true;
    QByteArray letters;
    for (int i = 0; i < 32; ++i)
        letters += "\xc4\x8d";
    QTest::newRow("32 letters of two bytes") << "/ime " + letters + "\n" << true;
    QTest::newRow("control character") << QByteArray("/ime a\x01" "b\n") << false;
    QTest::newRow("escape sequence") << QByteArray("/ime \x1b[2Jb\n") << false;
    QTest::newRow("bidi override") << QByteArray("/ime a\xe2\x80\xae" "b\n") << false;
    QTest::newRow("a number") << QByteArray("/ime 12\n") << false;
    QTest::newRow("a notice word") << QByteArray("/ime konekcija\n") << false;
    QTest::newRow("a colon") << QByteArray("/ime a: b\n") << false;
}

void tst_headless::badNames()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, accepted);
    Room r;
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

void tst_headless::legacyWireKeepsOldBytes_data()
{
    QTest::addColumn<bool>("daemon");
    QTest::newRow("brelvana --headless") << false;
    QTest::newRow("brelvana-relay") << true;
}

// The old format byte for byte: no line ends, no greeting, no names, a
// mark at the start dropped, an unfinished character at the end lost.
void tst_headless::legacyWireKeepsOldBytes()
{
    QFETCH(bool, daemon);
    Headless h({QStringLiteral("--legacy-wire")}, daemon);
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

QTEST_GUILESS_MAIN(tst_headless)
#include "tst_headless.moc"
