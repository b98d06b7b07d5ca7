#include "TestPeer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

namespace {

// The real executable as a headless server on a free port.
struct Headless
{
    explicit Headless(QStringList extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // It must need no display at all.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        // Its output here is the relay's alone (discovery has tests of its own).
        process.start(QStringLiteral(BRELVANA_EXE), QStringList{"--headless", "--port", "0", "--no-announce"} + extra);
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

QTEST_GUILESS_MAIN(tst_headless)
#include "tst_headless.moc"
