#include "protocol/ChatPort.h"
#include "protocol/CodePage.h"
#include "core/base/RelayLimits.h"
#include "server/ServerForma.h"
#include "core/discovery/ServiceAnnouncer.h"
#include "toolkit/TApplication.h"
#include "core/net/TCustomWinSocket.h"
#include "toolkit/TLabel.h"
#include "toolkit/TMemo.h"
#include "core/net/TServerSocket.h"
#include "core/relay/Relay.h"
#include "core/net/TServerWinSocket.h"
#include "tests/TestPeer.h"
#include "tests/TestSupport.h"

#include <QtTest>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace {

enum class Wire { Legacy, Lines };

// A server window on a free port, with its errors collected. The old wire
// format unless asked: the bytes of most cases here are that format's.
struct Server
{
    // encoding: the relay's, as --encoding gives it (none: the system's).
    explicit Server(Wire wire = Wire::Legacy, const QString &encoding = {})
    {
        RelaySettings settings = OnAnyPort();
        // The log here is the relay's alone (discovery has tests of its own).
        settings.Announce = false;
        settings.Legacy = wire == Wire::Legacy;
        settings.Limits = RelayLimits::Off();
        settings.Encoding = CodePage::Encoding(encoding);
        form = std::make_unique<TServerF>(settings);
    }
    quint16 Port() const { return form->ServerDsk->Socket->LocalPort(); }
    int Count() const { return form->ServerDsk->Socket->ActiveConnections(); }
    quint32 Handle(int i) const { return form->ChatRelay->Peers().at(i)->Handle(); }
    QStringList Log() const { return MemoLines(form->LogTekst); }
    // Connects the peer and gives its connection number.
    quint32 Join(TestPeer &peer)
    {
        const int before = Count();
        if (!peer.Connect(Port()) || !QTest::qWaitFor([&] { return Count() == before + 1; }, 10000))
            return quint32(-1);
        return Handle(before);
    }
    std::unique_ptr<TServerF> form;
};

QByteArray joinLine(quint32 n) { return "konekcija: " + QByteArray::number(n); }
QByteArray leaveLine(quint32 n) { return "dekonekcija: " + QByteArray::number(n); }

}

class tst_server : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        errors.emplace();
    }

    void windowDefinition();
    void logOnlyWithoutConnections();
    void twoConnectionsRelay();
    void relayedUnchanged_data();
    void relayedUnchanged();
    void disconnectRelayedOnce();
    void splitCharacterArrivesWhole();
    void windows1250BetweenPeers();
    void portTaken();
    void closingStopsListening();
    void numberStaysUntilDisconnect();
    void floodingSendersDoNotOverrunReaders();
    void burstOfConnections();
    void namesInTheLogNumbersOnTheWire();
    void logKeepsTheLastLines();
    void answerInItsPlace();
    void separatorStartsALineOfTheSender_data();
    void separatorStartsALineOfTheSender();
    void speaksTheLanguage_data();
    void speaksTheLanguage();

private:
    std::optional<ErrorCatcher> errors;
};

void tst_server::windowDefinition()
{
    Server s;
    QCOMPARE(s.form->Caption(), QStringLiteral("Chat server"));
    QCOMPARE(s.form->size(), QSize(305, 187));
    QCOMPARE(s.form->AdresaLabel->Caption(), QStringLiteral("Adresa"));
    QCOMPARE(s.form->LogTekst->Lines.Count(), 0);
    QVERIFY(s.form->ServerDsk->Active());
    QVERIFY(s.Port() != 0);
}

void tst_server::logOnlyWithoutConnections()
{
    Server s;
    s.form->UpisISlanjeLoga(QStringLiteral("samo u dnevnik"));
    QCOMPARE(s.Log(), QStringList{QStringLiteral("samo u dnevnik")});
}

void tst_server::twoConnectionsRelay()
{
    Server s;
    TestPeer a, b;
    const quint32 na = s.Join(a);
    const quint32 nb = s.Join(b);
    QVERIFY(na != nb);

    b.Send("abc");
    const QByteArray line = QByteArray::number(nb) + ": abc";
    // Each sees the konekcija lines from its own on, then exactly the relay line.
    QTRY_COMPARE(a.Received, joinLine(na) + joinLine(nb) + line);
    QTRY_COMPARE(b.Received, joinLine(nb) + line);
    QCOMPARE(s.Log(), (QStringList{joinLine(na), joinLine(nb), line}));
    QVERIFY(errors->Messages.isEmpty());
}

void tst_server::relayedUnchanged_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("logLines");
    // The old format relays a read as it came; the log shows it as one
    // line, its breaks and controls as symbols.
    QTest::newRow("trailing crlf from nc") << QByteArray("hi\r\n") << QStringList{QString::fromUtf8("N: hi␤")};
    QTest::newRow("line break inside") << QByteArray("a\n1: b") << QStringList{QString::fromUtf8("N: a␤1: b")};
    QTest::newRow("paragraph separator") << QByteArray("a\xe2\x80\xa9" "1: b")
                                         << QStringList{QString::fromUtf8("N: a␤1: b")};
    QTest::newRow("escape sequence") << QByteArray("\x1b[2J") << QStringList{QString::fromUtf8("N: ␛[2J")};
    QTest::newRow("letters") << QByteArray("čćđšž ČĆĐŠŽ") << QStringList{QString::fromUtf8("N: čćđšž ČĆĐŠŽ")};
    QTest::newRow("percent signs") << QByteArray("%s %n %d") << QStringList{"N: %s %n %d"};
}

void tst_server::relayedUnchanged()
{
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, logLines);
    Server s;
    TestPeer a;
    QVERIFY(a.Connect(s.Port()));
    QTRY_COMPARE(s.Count(), 1);
    const QByteArray n = QByteArray::number(s.Handle(0));
    a.Send(sent);
    QTRY_COMPARE(a.Received, joinLine(s.Handle(0)) + n + ": " + sent);
    for (QString &line : logLines)
        line.replace(QStringLiteral("N"), QString::fromLatin1(n));
    QCOMPARE(s.Log().mid(1), logLines);
}

void tst_server::disconnectRelayedOnce()
{
    Server s;
    TestPeer a, b;
    const quint32 na = s.Join(a);
    const quint32 nb = s.Join(b);

    a.Close();
    QTRY_COMPARE(s.Count(), 1);
    QTRY_COMPARE(b.Received, joinLine(nb) + leaveLine(na));
    // Later traffic shows no second dekonekcija line.
    b.Send("x");
    QTRY_VERIFY(b.Received.endsWith(QByteArray::number(nb) + ": x"));
    QCOMPARE(s.Log(), (QStringList{joinLine(na), joinLine(nb), leaveLine(na), QString::number(nb) + ": x"}));
}

void tst_server::splitCharacterArrivesWhole()
{
    Server s;
    TestPeer a;
    QVERIFY(a.Connect(s.Port()));
    QTRY_COMPARE(s.Count(), 1);
    const QByteArray n = QByteArray::number(s.Handle(0));
    // "č" is C4 8D: its first byte ends the first write.
    a.Send("x\xc4");
    QTRY_COMPARE(s.Log().size(), 2);
    a.Send("\x8d" "y");
    QTRY_COMPARE(s.Log().size(), 3);
    QCOMPARE(s.Log().mid(1), (QStringList{n + ": x", QString::fromUtf8(n + ": čy")}));
    QTRY_COMPARE(a.Received, joinLine(s.Handle(0)) + n + ": x" + n + ": \xc4\x8dy");
}

void tst_server::windows1250BetweenPeers()
{
    Server s(Wire::Legacy, QStringLiteral("windows-1250"));
    TestPeer a, b;
    QVERIFY(a.Connect(s.Port()));
    QVERIFY(b.Connect(s.Port()));
    QTRY_COMPARE(s.Count(), 2);
    const QByteArray na = QByteArray::number(s.Handle(0));
    const QByteArray inCp1250("\xe8\xe6\xf0\x9a\x9e");
    a.Send(inCp1250);
    QTRY_VERIFY(b.Received.endsWith(na + ": " + inCp1250));
    QCOMPARE(s.Log().last(), QString::fromLatin1(na) + QString::fromUtf8(": čćđšž"));
}

void tst_server::portTaken()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    RelaySettings settings = OnAnyPort();
    settings.Port = holder.serverPort();
    settings.Announce = false;
    try {
        TServerF form(settings);
        QFAIL("the window was made on a taken port");
    } catch (const Exception &e) {
        QVERIFY2(e.Message.contains(QString::number(holder.serverPort())), qPrintable(e.Message));
        QVERIFY2(e.Message.contains(QStringLiteral("zauzet")), qPrintable(e.Message));
    }
    // Nothing left half-open: the holder still serves, and a peer reaches it.
    TestPeer peer;
    QVERIFY(peer.Connect(holder.serverPort()));
    QTRY_VERIFY(holder.hasPendingConnections());
}

void tst_server::closingStopsListening()
{
    TestPeer a;
    quint16 port = 0;
    {
        Server s;
        port = s.Port();
        QVERIFY(a.Connect(port));
        QTRY_COMPARE(s.Count(), 1);
    }
    // The window is gone: its connections are closed and the port is free.
    QTRY_VERIFY(a.Disconnected);
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::Any, port));
}

void tst_server::numberStaysUntilDisconnect()
{
    Server s;
    for (int round = 0; round < 3; ++round) {
        TestPeer a;
        QVERIFY(a.Connect(s.Port()));
        QTRY_COMPARE(s.Count(), 1);
        const quint32 n = s.Handle(0);
        QCOMPARE(s.Log().last(), QString::fromLatin1(joinLine(n)));
        a.Close();
        QTRY_COMPARE(s.Count(), 0);
        // The number stays the same until its dekonekcija line.
        QCOMPARE(s.Log().last(), QString::fromLatin1(leaveLine(n)));
    }
}

void tst_server::floodingSendersDoNotOverrunReaders()
{
    // Every pass reads a piece from each sender and gives every connection
    // all of them: each connection's output must go out as fast as it comes
    // in, or a peer that reads everything still ends up past the cap.
    Server s;
    constexpr int Senders = 4;
    constexpr qsizetype Size = 3 * 1024 * 1024;
    TestPeer reader;
    std::array<TestPeer, Senders> senders;
    QVERIFY(s.Join(reader) != quint32(-1));
    for (TestPeer &p : senders)
        QVERIFY(s.Join(p) != quint32(-1));
    const QByteArray text(Size, 'x');
    for (TestPeer &p : senders)
        p.Send(text);
    const auto payload = [](const TestPeer &p) { return p.Received.count('x'); };
    for (const TestPeer *p : {&reader, &senders[0], &senders[Senders - 1]}) {
        QTRY_VERIFY_WITH_TIMEOUT(payload(*p) == Senders * Size || p->Disconnected, 60000);
        QVERIFY(!p->Disconnected);
    }
    QCOMPARE(s.Count(), Senders + 1);
    QVERIFY(errors->Messages.isEmpty());
}

void tst_server::burstOfConnections()
{
    // Connections that arrive faster than the relay takes them in are all
    // announced, in order, to everybody already there.
    Server s;
    constexpr int Peers = 60;
    std::array<TestPeer, Peers> peers;
    for (TestPeer &p : peers)
        p.socket.connectToHost(QHostAddress::LocalHost, s.Port());
    QTRY_COMPARE_WITH_TIMEOUT(s.Count(), Peers, 20000);
    QByteArray all;
    for (int i = 0; i < Peers; ++i)
        all += joinLine(s.Handle(i));
    // The first peer taken in sees every line; which peer it is depends on
    // the order the kernel handed them over.
    const auto first = std::find_if(peers.begin(), peers.end(), [&](const TestPeer &p) {
        return p.socket.localPort() == s.form->ChatRelay->Peers().at(0)->RemotePort();
    });
    QVERIFY(first != peers.end());
    QTRY_COMPARE(first->Received, all);
    QCOMPARE(s.Log().size(), Peers);
}

void tst_server::namesInTheLogNumbersOnTheWire()
{
    Server s(Wire::Lines);
    TestPeer a, b;
    const quint32 na = s.Join(a);
    const QByteArray A = QByteArray::number(na);
    QTRY_VERIFY(a.Received.endsWith("prisutni: " + A + "\r\n"));
    a.Send("/ime Ana\r\n");
    QTRY_VERIFY(a.Received.endsWith("ime: " + A + " Ana\r\n"));

    // The newcomer: its konekcija line, the names, who is present.
    const quint32 nb = s.Join(b);
    const QByteArray B = QByteArray::number(nb);
    QTRY_COMPARE(b.Received, joinLine(nb) + "\r\nime: " + A + " Ana\r\nprisutni: " + A + " " + B + "\r\n");

    a.Send("hi\r\nkonekcija: 99");
    QTRY_VERIFY(b.Received.endsWith(A + ": konekcija: 99\r\n"));
    // A new read that starts with a line end: the line before it had
    // ended with its read, so this ends nothing more; the next one is an
    // empty line.
    a.Send("\n");
    a.Send("\n\xc5");
    QTRY_VERIFY(b.Received.endsWith(A + ": hi\r\n" + A + ": konekcija: 99\r\n" + A + ": \r\n"));
    a.Close();
    QTRY_COMPARE(s.Count(), 1);
    QTRY_VERIFY(b.Received.endsWith(A + ": \xef\xbf\xbd\r\n" + leaveLine(na) + "\r\n"));
    // The log: a line per line, the name beside the number, and no notice
    // that the server did not give.
    const QString Ana = QString::fromLatin1(A) + QStringLiteral(" (Ana)");
    QCOMPARE(s.Log(), (QStringList{joinLine(na), "ime: " + A + " Ana", joinLine(nb), Ana + ": hi",
                                   Ana + ": konekcija: 99", Ana + ": ", Ana + QStringLiteral(": \uFFFD"),
                                   leaveLine(na) + " (Ana)"}));
    QVERIFY(errors->Messages.isEmpty());
}

void tst_server::logKeepsTheLastLines()
{
    Server s(Wire::Lines);
    s.form->show();
    TestPeer a;
    const quint32 na = s.Join(a);
    const QByteArray A = QByteArray::number(na);
    const int lines = 50000;
    const int chunk = 1000;
    qint64 full = 0;
    for (int first = 0; first < lines; first += chunk) {
        // Far less than a read takes, so no line is cut by the end of one.
        QByteArray text;
        for (int i = first; i < first + chunk; ++i)
            text += "red " + QByteArray::number(i) + "\r\n";
        a.Send(text);
        QTRY_VERIFY_WITH_TIMEOUT(a.Received.endsWith(A + ": red " + QByteArray::number(first + chunk - 1) + "\r\n"),
                                 30000);
        // Once full, the window holds no more for every line relayed (the
        // lines from 10000 on are all as long).
        s.form->LogTekst->Flush();
        if (first == 2 * TMemo::MaxLines)
            full = s.form->LogTekst->document()->characterCount();
        else if (first > 2 * TMemo::MaxLines)
            QCOMPARE(s.form->LogTekst->document()->characterCount(), full);
    }
    QCOMPARE(s.form->LogTekst->Lines.Count(), TMemo::MaxLines);
    QCOMPARE(s.form->LogTekst->Lines[0], QStringLiteral("%1: red %2").arg(na).arg(lines - TMemo::MaxLines));
    QCOMPARE(s.form->LogTekst->Lines[TMemo::MaxLines - 1], QStringLiteral("%1: red %2").arg(na).arg(lines - 1));
    QVERIFY(errors->Messages.isEmpty());
}

// Lines of one read are sent together; an error among them still reaches
// the sender between the lines before and after it, and only the sender.
void tst_server::answerInItsPlace()
{
    Server s(Wire::Lines);
    TestPeer a, b;
    const quint32 na = s.Join(a);
    const quint32 nb = s.Join(b);
    const QByteArray A = QByteArray::number(na);
    QTRY_VERIFY(a.Received.endsWith(joinLine(nb) + "\r\n"));
    QTRY_VERIFY(b.Received.contains("prisutni: "));
    const QByteArray beforeA = a.Received, beforeB = b.Received;
    a.Send("prvi\n/ime \n drugi\n");
    QTRY_VERIFY(a.Received.endsWith(A + ":  drugi\r\n"));
    const QList<QByteArray> toA = a.Received.mid(beforeA.size()).split('\n');
    QCOMPARE(toA.size(), 4);
    QCOMPARE(toA.at(0), A + ": prvi\r");
    QVERIFY2(toA.at(1).startsWith("gre\xc5\xa1ka: "), toA.at(1).constData());
    QCOMPARE(toA.at(2), A + ":  drugi\r");
    QTRY_COMPARE(b.Received.mid(beforeB.size()), A + ": prvi\r\n" + A + ":  drugi\r\n");
    QCOMPARE(s.Log().mid(s.Log().size() - 2), (QStringList{A + ": prvi", A + ":  drugi"}));
}

void tst_server::separatorStartsALineOfTheSender_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("paragraph separator") << QByteArray("ok\xe2\x80\xa9Marko: x\r\n");
    QTest::newRow("line separator") << QByteArray("ok\xe2\x80\xa8Marko: x\r\n");
    QTest::newRow("separator in the next read") << QByteArray("ok");
}

// What a peer sends after a separator is a line of its own, behind the
// sender's number on the wire and its name in the log: never a line that
// reads as somebody else's.
void tst_server::separatorStartsALineOfTheSender()
{
    QFETCH(QByteArray, sent);
    Server s(Wire::Lines);
    TestPeer a, b;
    const quint32 na = s.Join(a);
    const QByteArray A = QByteArray::number(na);
    a.Send("/ime Ana\r\n");
    QTRY_VERIFY(a.Received.endsWith("ime: " + A + " Ana\r\n"));
    s.Join(b);
    QTRY_VERIFY(b.Received.contains("prisutni: "));
    const QByteArray before = b.Received;
    a.Send(sent);
    if (!sent.endsWith("\n")) {
        QTRY_VERIFY(b.Received.endsWith(A + ": ok\r\n"));
        a.Send("\xe2\x80\xa9Marko: x\r\n");
    }
    QTRY_COMPARE(b.Received.mid(before.size()), A + ": ok\r\n" + A + ": Marko: x\r\n");
    const QString Ana = QString::fromLatin1(A) + QStringLiteral(" (Ana)");
    QCOMPARE(s.Log().mid(s.Log().size() - 2), (QStringList{Ana + ": ok", Ana + ": Marko: x"}));
    QVERIFY(errors->Messages.isEmpty());
}

QTEST_MAIN(tst_server)
void tst_server::speaksTheLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("address");
    QTest::newRow("Serbian") << "sr" << "Adresa";
    QTest::newRow("English") << "en" << "Address";
}

// The window's own texts follow the language; the log's lines of the wire
// and every byte to the peers do not.
void tst_server::speaksTheLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, address);
    const InLanguage in(language);
    QCOMPARE(in.Installed, language);
    Server s(Wire::Lines);
    QCOMPARE(s.form->Caption(), QStringLiteral("Chat server"));
    QCOMPARE(s.form->AdresaLabel->Caption(), address);
    TestPeer a, b;
    const QByteArray na = QByteArray::number(s.Join(a));
    const QByteArray nb = QByteArray::number(s.Join(b));
    a.Send("/ime Ana\r\nbok\r\n");
    QTRY_VERIFY(b.Received.endsWith("ime: " + na + " Ana\r\n" + na + ": bok\r\n"));
    b.Send("/msg Ana zdravo\r\n/msg Niko x\r\n");
    QTRY_VERIFY(b.Received.endsWith("greška: niko od prisutnih se ne zove „Niko“\r\n"));
    QTRY_VERIFY(a.Received.contains("privatno: " + nb + " " + na + ": zdravo\r\n"));
    QCOMPARE(s.Log().mid(0, 4), (QStringList{"konekcija: " + na, "konekcija: " + nb, "ime: " + na + " Ana", na + " (Ana): bok"}));
    QTRY_VERIFY(s.form->AdresaLabel->Caption().startsWith(address + QStringLiteral(": ")));
    QVERIFY(s.form->AdresaLabel->Caption().contains(QStringLiteral(" port:%1").arg(s.Port())));
}

#include "tst_server.moc"
