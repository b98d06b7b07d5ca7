#include "ChatCommand.h"
#include "PassphraseGate.h"
#include "RelayLine.h"
#include "TestPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray Passphrase = "tajna reč, s razmakom";

QByteArray wireError(const QString &text)
{
    return RelayLine::Error(text).toUtf8();
}

// A relay whose room asks for Passphrase, its output gathered.
struct Relay
{
    explicit Relay(const QString &program = QStringLiteral(BRELVANA_RELAY_EXE), const QStringList &extra = {})
    {
        const QString file = dir.filePath(QStringLiteral("lozinka"));
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(Passphrase + '\n');
        f.close();
        QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--no-announce"),
                              QStringLiteral("--passphrase-file"), file};
        if (program == QStringLiteral(BRELVANA_EXE))
            arguments.prepend(QStringLiteral("--headless"));
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process, [this] { output += process.readAll(); });
        process.start(program, arguments + extra);
    }
    ~Relay()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool Listening() { return WaitForListeningPort([this] { return output; }, port); }

    QTemporaryDir dir;
    QProcess process;
    QByteArray output;
    quint16 port = 0;
};

// A peer that has given the passphrase and been greeted: its number.
QByteArray Admit(TestPeer &peer, quint16 port, const QByteArray &more = {})
{
    if (!peer.Connect(port))
        return {};
    peer.Send("/lozinka " + Passphrase + "\r\n" + more);
    if (!QTest::qWaitFor([&] { return peer.Received.contains("prisutni: "); }, 20000))
        return {};
    for (const QByteArray &line : peer.Lines())
        if (line.startsWith("konekcija: "))
            return line.mid(11);
    return {};
}

}

class PassTest : public QObject
{
    Q_OBJECT

private slots:
    void outsideHearsNothingAndIsHeardByNobody_data();
    void outsideHearsNothingAndIsHeardByNobody();
    void catchUpAfterThePassphrase();
    void guessingGetsSlowPerAddress();
    void legacyWire();
    void unreadableFileStopsTheStart();
};

void PassTest::outsideHearsNothingAndIsHeardByNobody_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("brelvana-relay") << QStringLiteral(BRELVANA_RELAY_EXE);
    QTest::newRow("brelvana --headless") << QStringLiteral(BRELVANA_EXE);
}

void PassTest::outsideHearsNothingAndIsHeardByNobody()
{
    QFETCH(QString, program);
    Relay relay(program, NoPacing());
    QVERIFY(relay.Listening());

    // Outside first: the room that greets the next one must not list it.
    TestPeer outside;
    QVERIFY(outside.Connect(relay.port));
    const QByteArray needed = wireError(ChatCommand::PassphraseNeeded());
    QTRY_VERIFY(outside.HasLine(needed));

    TestPeer inside;
    const QByteArray number = Admit(inside, relay.port, "/ime Ana\r\n");
    QVERIFY(!number.isEmpty());
    // Told what is needed, then nothing but its own greeting.
    QCOMPARE(inside.Lines().mid(0, 3), (QByteArrayList{needed, "konekcija: " + number, "prisutni: " + number}));
    QTRY_VERIFY(relay.output.contains("ime: " + number + " Ana"));

    // What the outsider says, in any form, reaches nobody; what is said
    // inside does not reach it.
    outside.Send("ja sam napolju\r\n/ime Uljez\r\n/msg Ana psst\r\n/posle\r\n/lozinka naslepo\r\n");
    QTRY_VERIFY(outside.HasLine(wireError(ChatCommand::PassphraseWrong())));
    inside.Send("zdravo\r\n");
    QTRY_VERIFY(inside.HasLine(number + ": zdravo"));

    // Let in, it is greeted as anyone is, and speaks both ways.
    outside.Send("/lozinka " + Passphrase + "\r\n");
    QTRY_VERIFY(outside.Received.contains("prisutni: "));
    QByteArrayList lines = outside.Lines();
    QCOMPARE(lines.mid(0, 2), (QByteArrayList{needed, wireError(ChatCommand::PassphraseWrong())}));
    QVERIFY2(lines.value(2).startsWith("konekcija: "), lines.value(2).constData());
    const QByteArray other = lines.value(2).mid(11);
    QVERIFY(lines.contains("ime: " + number + " Ana"));
    QVERIFY(!outside.Received.contains("zdravo"));
    QTRY_VERIFY(inside.HasLine("konekcija: " + other));
    outside.Send("sada sam unutra\r\n");
    inside.Send("dobro došao\r\n");
    QTRY_VERIFY(inside.HasLine(other + ": sada sam unutra"));
    QTRY_VERIFY(outside.HasLine(number + " (Ana): dobro došao") || outside.HasLine(number + ": dobro došao"));

    // Nothing said outside came in, nor is it in the log; the log tells
    // that it waited and got it wrong, never what it was.
    QVERIFY(!inside.Received.contains("napolju") && !inside.Received.contains("Uljez")
            && !inside.Received.contains("psst"));
    QVERIFY(inside.Lines().indexOf("konekcija: " + other) > inside.Lines().indexOf(number + ": zdravo"));
    for (const QByteArray &secret : {QByteArray("napolju"), QByteArray("Uljez"), QByteArray("psst"),
                                     QByteArray("naslepo"), Passphrase, QByteArray("tajna")})
        QVERIFY2(!relay.output.contains(secret), secret.constData());
    QVERIFY(relay.output.contains("konekcija " + other + " čeka lozinku"));
    QVERIFY(relay.output.contains("konekcija " + other + ": pogrešna lozinka"));
    QVERIFY(relay.output.contains("konekcija " + other + ": lozinka prihvaćena"));

    // Inside, a passphrase is told back as not needed, not relayed.
    inside.Send("/lozinka " + Passphrase + "\r\n");
    QTRY_VERIFY(inside.HasLine(wireError(ChatCommand::PassphraseNotNeeded())));
    QVERIFY(!outside.Received.contains(Passphrase));

    // One that leaves outside is nobody's news.
    TestPeer passing;
    QVERIFY(passing.Connect(relay.port));
    QTRY_VERIFY(passing.HasLine(needed));
    passing.Close();
    QTRY_VERIFY(relay.output.contains("otišla bez lozinke"));
    inside.Send("kraj\r\n");
    QTRY_VERIFY(outside.HasLine(number + " (Ana): kraj") || outside.HasLine(number + ": kraj"));
    QCOMPARE(inside.Received.count("konekcija: "), 2);
    QCOMPARE(inside.Received.count("dekonekcija: "), 0);
}

void PassTest::catchUpAfterThePassphrase()
{
    QTemporaryDir kept;
    Relay relay(QStringLiteral(BRELVANA_RELAY_EXE),
                NoPacing() + QStringList{QStringLiteral("--history"), kept.filePath(QStringLiteral("h.db"))});
    QVERIFY(relay.Listening());
    TestPeer first;
    QVERIFY(!Admit(first, relay.port).isEmpty());
    first.Send("prva\r\ndruga\r\ntreća\r\n");
    QTRY_VERIFY(first.Received.contains(": treća"));

    // A window that comes back asks for what it missed, right after the
    // passphrase, in the same write.
    TestPeer back;
    QVERIFY(back.Connect(relay.port));
    back.Send("/posle 1\r\n/lozinka " + Passphrase + "\r\n/posle 1\r\n");
    QTRY_VERIFY(back.HasLine("kraj istorije: 3"));
    QByteArrayList history;
    for (const QByteArray &line : back.Lines())
        if (line.startsWith("istorija: "))
            history.append(line);
    QCOMPARE(history.size(), 2);
    QVERIFY2(history.at(0).startsWith("istorija: #2 ") && history.at(0).endsWith(": druga"), history.at(0).constData());
    QVERIFY2(history.at(1).startsWith("istorija: #3 ") && history.at(1).endsWith(": treća"), history.at(1).constData());
    // Numbered from now on, as it asked.
    first.Send("četvrta\r\n");
    QTRY_VERIFY(back.Received.contains("#4 "));
}

void PassTest::guessingGetsSlowPerAddress()
{
    Relay relay(QStringLiteral(BRELVANA_RELAY_EXE), NoPacing());
    QVERIFY(relay.Listening());
    const QByteArray wrong = wireError(ChatCommand::PassphraseWrong());
    TestPeer guesser;
    QVERIFY(guesser.Connect(relay.port));
    guesser.Send("/lozinka 1\r\n/lozinka 2\r\n");
    QTRY_COMPARE(guesser.Lines().count(wrong), 2);
    // Coming back does not start the count again.
    guesser.Abort();
    TestPeer again;
    QVERIFY(again.Connect(relay.port));
    again.Send("/lozinka 3\r\n");
    QTRY_COMPARE(again.Lines().count(wrong), 1);

    QElapsedTimer clock;
    clock.start();
    again.Send("/lozinka 4\r\n");
    // From the same address, the right one waits as long.
    TestPeer right;
    QVERIFY(right.Connect(relay.port));
    right.Send("/lozinka " + Passphrase + "\r\n");
    // Well before the wait is over, neither has an answer.
    const auto answered = [&] { return again.Lines().count(wrong) > 1 || right.Received.contains("konekcija: "); };
    QVERIFY(!QTest::qWaitFor(answered, PassphraseGate::SlowTryMs / 2));
    QTRY_COMPARE_WITH_TIMEOUT(again.Lines().count(wrong), 2, 4 * PassphraseGate::SlowTryMs);
    QVERIFY2(clock.elapsed() >= PassphraseGate::SlowTryMs - 50, QByteArray::number(clock.elapsed()).constData());
    QTRY_VERIFY_WITH_TIMEOUT(right.Received.contains("prisutni: "), 4 * PassphraseGate::SlowTryMs);
    QVERIFY(clock.elapsed() >= PassphraseGate::SlowTryMs - 50);
}

void PassTest::legacyWire()
{
    Relay relay(QStringLiteral(BRELVANA_RELAY_EXE), NoPacing() + QStringList{QStringLiteral("--legacy-wire")});
    QVERIFY(relay.Listening());
    TestPeer inside;
    QVERIFY(inside.Connect(relay.port));
    // No line ends in the old format: each message is what one read gives.
    QTRY_VERIFY(inside.Received.contains("greška: ovaj server traži lozinku"));
    inside.Send("/lozinka " + Passphrase);
    QTRY_VERIFY(inside.Received.contains("konekcija: "));
    const QByteArray number = inside.Received.mid(inside.Received.indexOf("konekcija: ") + 11);

    TestPeer outside;
    QVERIFY(outside.Connect(relay.port));
    QTRY_VERIFY(outside.Received.contains("greška: ovaj server traži lozinku"));
    outside.Send("napolju");
    QTRY_VERIFY(relay.output.contains("čeka lozinku"));
    inside.Send("unutra");
    QTRY_VERIFY(inside.Received.contains(number + ": unutra"));
    QVERIFY(!outside.Received.contains("unutra"));
    QVERIFY(!inside.Received.contains("napolju"));
    QVERIFY(!relay.output.contains("napolju"));
}

void PassTest::unreadableFileStopsTheStart()
{
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("prazna"));
    QFile f(empty);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("\n");
    f.close();
    for (const QString &file : {empty, dir.filePath(QStringLiteral("nema"))}) {
        QProcess relay;
        relay.start(QStringLiteral(BRELVANA_RELAY_EXE),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--no-announce"),
                     QStringLiteral("--passphrase-file"), file});
        QVERIFY(relay.waitForFinished(20000));
        QCOMPARE(relay.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(relay.readAllStandardError());
        QVERIFY2(said.startsWith(QStringLiteral("brelvana-relay: datoteka s lozinkom „%1“").arg(file)), qPrintable(said));
        QVERIFY(relay.readAllStandardOutput().isEmpty());
    }
}

QTEST_GUILESS_MAIN(PassTest)
#include "tst_pass.moc"
