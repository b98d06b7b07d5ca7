// The server window's address label: what it says for each resolver answer
// and interface list, that the lookup never runs on the UI thread's time,
// and what a real server on this machine shows.

#include "protocol/ChatPort.h"
#include "core/net/AddressLimit.h"
#include "core/net/HostLookup.h"
#include "core/net/PendingList.h"
#include "core/relay/Relay.h"
#include "server/ServerForma.h"
#include "toolkit/TApplication.h"
#include "toolkit/TLabel.h"
#include "core/net/TServerSocket.h"
#include "core/net/TServerWinSocket.h"
#include "core/base/TTimer.h"
#include "tests/TestPeer.h"
#include "tests/TestSupport.h"
#include "core/web/WebServer.h"

#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QTcpServer>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The resolver and interfaces of a made-up machine. Answers arrive through
// the event loop like the system's do, or only when the test says so.
class FakeLookup : public HostLookup
{
public:
    QString Name = QStringLiteral("brelvana-test");
    QList<QHostAddress> Answer;
    QList<HostInterface> Ifaces;
    // While set, answers stay in held until the test calls AnswerAll itself.
    bool Hold = false;
    QStringList Asked;

    QString LocalHostName() override { return Name; }

    void Resolve(const QString &name, QObject *context, Found done) override
    {
        Asked.append(name);
        // Whether a context was given is kept apart from the pointer, because a null QPointer
        // alone could mean either that there was none or that it has been destroyed since.
        held.append({Context{context != nullptr, context}, std::move(done)});
        // With clock as its context the pending call is dropped when this object dies, so the
        // lambda cannot run on a dead this.
        if (!Hold)
            QTimer::singleShot(0, &clock, [this] { AnswerAll(); });
    }

    QList<HostInterface> Interfaces() override { return Ifaces; }

    int Waiting() const { return int(held.size()); }

    void AnswerAll()
    {
        // The list is emptied before the callbacks run: a lookup started by one of them goes into
        // the fresh list and waits for the next call, instead of changing the list being walked.
        const auto all = std::exchange(held, {});
        for (const auto &[context, done] : all) {
            // Like QHostInfo: no answer once the context object is gone.
            if (!context.given || context.object)
                done(Answer);
        }
    }

private:
    struct Context
    {
        bool given;
        QPointer<QObject> object;
    };
    QList<std::pair<Context, Found>> held;
    QObject clock;
};

QList<QHostAddress> addresses(const QStringList &texts)
{
    QList<QHostAddress> all;
    for (const QString &t : texts)
        all.append(QHostAddress(t));
    return all;
}

HostInterface iface(bool upAndRunning, bool loopback, const QStringList &texts)
{
    HostInterface i;
    i.UpAndRunning = upAndRunning;
    i.Loopback = loopback;
    i.Addresses = addresses(texts);
    return i;
}

const HostInterface lo = iface(true, true, {QStringLiteral("127.0.0.1"), QStringLiteral("::1")});
const HostInterface eth0 = iface(true, false, {QStringLiteral("fe80::1"), QStringLiteral("192.168.1.20")});

QString expected(const QString &address, quint16 port)
{
    return QStringLiteral("Adresa: ") + address + QStringLiteral(" port:") + QString::number(port);
}

}

// Lets a list of interfaces travel as a column of test data.
Q_DECLARE_METATYPE(QList<HostInterface>)

class tst_address : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The catcher is in place before the window is made. The socket is handed a bare pointer
        // to the lookup, so fake has to outlive server.
        errors = std::make_unique<ErrorCatcher>();
        fake = std::make_unique<FakeLookup>();
        server = std::make_unique<TServerF>(OnAnyPort());
        server->ServerDsk->Socket->SetHostLookup(fake.get());
        // The test ticks by hand.
        server->Timer1->SetEnabled(false);
        // Port 0 was asked for, so the real one is read back.
        port = server->ServerDsk->Socket->LocalPort();
        QVERIFY(port != 0);
    }

    void cleanup()
    {
        // The window goes before the lookup that its socket points at.
        server.reset();
        fake.reset();
        // The catcher is moved into a temporary that dies at the end of this statement, after its
        // messages are copied, so the handler is removed even when the check below fails.
        const QStringList messages = std::exchange(errors, nullptr)->Messages;
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    }

    // What a listener sheds for a newcomer from its pending connections
    // (the TLS port's silent ones and handshakes, the pages' heads): the
    // oldest of an address with others waiting before a lone client's,
    // looking among the 64 oldest only; the oldest of all, and of one
    // address, by arrival; nothing gone is shed again.
    void pendingListSheds_data()
    {
        QTest::addColumn<QStringList>("arrivals");
        QTest::addColumn<QList<int>>("gone");
        QTest::addColumn<int>("oldest");
        QTest::addColumn<int>("oldestOfFirst");
        QTest::addColumn<int>("crowded");
        const auto lone = [](int count) {
            QStringList addresses;
            for (int i = 1; i <= count; ++i)
                addresses.append(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256));
            return addresses;
        };
        const QString a = QStringLiteral("192.0.2.1"), b = QStringLiteral("192.0.2.2"), c = QStringLiteral("2001:db8::3");
        QTest::newRow("none") << QStringList{} << QList<int>{} << 0 << 0 << 0;
        QTest::newRow("lone clients: the oldest of all") << QStringList{a, b, c} << QList<int>{} << 1 << 1 << 1;
        QTest::newRow("a crowd's own before a lone client") << QStringList{a, b, b, c} << QList<int>{} << 1 << 1 << 2;
        QTest::newRow("gone ones are not shed") << QStringList{a, a, b, b} << QList<int>{1} << 2 << 2 << 3;
        QTest::newRow("gone from the middle of a crowd") << QStringList{b, a, a, a} << QList<int>{3} << 1 << 1 << 2;
        QTest::newRow("a crowd within the oldest 64") << lone(63) + QStringList{c, c} << QList<int>{} << 1 << 1 << 64;
        QTest::newRow("a crowd past the oldest 64") << lone(64) + QStringList{c, c} << QList<int>{} << 1 << 1 << 1;
    }

    void pendingListSheds()
    {
        QFETCH(QStringList, arrivals);
        QFETCH(QList<int>, gone);
        QFETCH(int, oldest);
        QFETCH(int, oldestOfFirst);
        QFETCH(int, crowded);
        PendingList pending;
        for (qsizetype i = 0; i < arrivals.size(); ++i)
            pending.Add(quint64(i + 1), QHostAddress(arrivals.at(i)), 1000 + i);
        for (const int id : std::as_const(gone))
            pending.Remove(quint64(id));
        // Removing what is not there changes nothing.
        pending.Remove(quint64(arrivals.size() + 1));
        QCOMPARE(pending.Count(), int(arrivals.size() - gone.size()));
        QCOMPARE(int(pending.Oldest()), oldest);
        QCOMPARE(int(pending.OldestCrowded()), crowded);
        if (arrivals.isEmpty())
            return;
        const QHostAddress first(arrivals.constFirst());
        QCOMPARE(int(pending.OldestOf(first)), oldestOfFirst);
        QCOMPARE(pending.CountOf(first), int(std::count(arrivals.cbegin(), arrivals.cend(), arrivals.constFirst()))
                                             - int(std::count_if(gone.cbegin(), gone.cend(), [&](int id) {
                                                   return arrivals.at(id - 1) == arrivals.constFirst();
                                               })));
        QCOMPARE(pending.Since(quint64(oldest)), 1000 + oldest - 1);
        for (const int id : std::as_const(gone))
            QVERIFY(!pending.Contains(quint64(id)));
    }

    // A listener's count of open connections per address (the TLS
    // port's): the most at once, none of the per-minute rate, and room
    // again once one has left.
    void holdCountsOpenOnly()
    {
        RelayLimits limits;
        limits.MaxPerAddress = 2;
        AddressLimit perAddress(limits);
        const QHostAddress key = perAddress.Key(QHostAddress(QStringLiteral("::ffff:192.0.2.1")));
        QCOMPARE(key, QHostAddress(QStringLiteral("192.0.2.1")));
        QVERIFY(perAddress.Key(QHostAddress::LocalHost).isNull());
        for (int round = 0; round < 3; ++round) {
            QVERIFY(perAddress.Hold(key));
            QVERIFY(perAddress.Hold(key));
            QVERIFY(!perAddress.Hold(key));
            QCOMPARE(perAddress.Open(key), 2);
            perAddress.Left(key);
            perAddress.Left(key);
            QCOMPARE(perAddress.Open(key), 0);
        }
    }

    // The rows together fix the order of choice: the resolver's first IPv4 address that is not
    // loopback, else the first IPv4 address of a running interface that is not loopback, else
    // 127.0.0.1.
    void text_data()
    {
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QList<HostInterface>>("interfaces");
        QTest::addColumn<QString>("address");

        QTest::newRow("resolves to 10.0.0.5") << QStringList{"10.0.0.5"} << QList<HostInterface>{lo} << "10.0.0.5";
        QTest::newRow("does not resolve") << QStringList{} << QList<HostInterface>{lo} << "127.0.0.1";
        QTest::newRow("does not resolve, no interfaces at all") << QStringList{} << QList<HostInterface>{}
                                                                << "127.0.0.1";
        QTest::newRow("does not resolve, LAN interface up")
            << QStringList{} << QList<HostInterface>{lo, eth0} << "192.168.1.20";
        QTest::newRow("loopback only, LAN interface up")
            << QStringList{"127.0.1.1"} << QList<HostInterface>{lo, eth0} << "192.168.1.20";
        QTest::newRow("loopback only, no LAN interface")
            << QStringList{"127.0.1.1"} << QList<HostInterface>{lo} << "127.0.0.1";
        QTest::newRow("loopback only, LAN interface down")
            << QStringList{"127.0.1.1"} << QList<HostInterface>{lo, iface(false, false, {"10.9.9.9"})}
            << "127.0.0.1";
        // The interface with fe80::2 offers no IPv4 address, so the search moves on to the next
        // one and takes the first of its two.
        QTest::newRow("loopback only, first LAN interface has IPv6 only")
            << QStringList{"127.0.1.1"}
            << QList<HostInterface>{lo, iface(true, false, {"fe80::2"}), iface(true, false, {"10.1.2.3", "10.1.2.4"})}
            << "10.1.2.3";
        QTest::newRow("several addresses: the first IPv4 one")
            << QStringList{"2001:db8::7", "172.31.255.254", "10.0.0.9"} << QList<HostInterface>{lo, eth0}
            << "172.31.255.254";
        QTest::newRow("several addresses, loopback first")
            << QStringList{"127.0.1.1", "10.0.0.9"} << QList<HostInterface>{lo, eth0} << "10.0.0.9";
        QTest::newRow("IPv6 only, no LAN interface")
            << QStringList{"2001:db8::5"} << QList<HostInterface>{lo} << "127.0.0.1";
        QTest::newRow("IPv6 only, LAN interface up")
            << QStringList{"2001:db8::5"} << QList<HostInterface>{lo, eth0} << "192.168.1.20";
    }

    void text()
    {
        QFETCH(QStringList, answer);
        QFETCH(QList<HostInterface>, interfaces);
        QFETCH(QString, address);

        fake->Answer = addresses(answer);
        fake->Ifaces = interfaces;

        server->Timer1Timer(server->Timer1);
        // The fake answers on a later turn of the event loop, so the caption is polled.
        QTRY_COMPARE(server->AdresaLabel->Caption(), expected(address, port));
        // One tick makes one lookup, for the machine's own host name.
        QCOMPARE(fake->Asked, QStringList{fake->Name});
    }

    // A slow resolver: the tick returns at once, the label keeps its text,
    // and ticks that come meanwhile start no more lookups.
    void slowResolverNeitherBlocksNorPilesUp()
    {
        fake->Hold = true;
        fake->Answer = addresses({QStringLiteral("10.0.0.5")});
        QSignalSpy changes(server->AdresaLabel, &TLabel::CaptionChanged);

        for (int tick = 0; tick < 3; ++tick)
            server->Timer1Timer(server->Timer1);
        QCOMPARE(server->AdresaLabel->Caption(), QStringLiteral("Adresa"));
        QCOMPARE(fake->Waiting(), 1);

        // The callbacks run inside this call, so the caption is compared at once, without polling.
        fake->AnswerAll();
        QCOMPARE(server->AdresaLabel->Caption(), expected(QStringLiteral("10.0.0.5"), port));

        // Every tick asks again: a new address shows on the next answer.
        server->Timer1Timer(server->Timer1);
        QCOMPARE(fake->Waiting(), 1);
        // This answer is the old address again and changes no text; the tick after it brings
        // 10.0.0.6.
        fake->AnswerAll();
        fake->Answer = addresses({QStringLiteral("10.0.0.6")});
        server->Timer1Timer(server->Timer1);
        fake->AnswerAll();
        QCOMPARE(server->AdresaLabel->Caption(), expected(QStringLiteral("10.0.0.6"), port));
        // One lookup for the first three ticks together, then one for each of the two later ticks.
        QCOMPARE(fake->Asked.size(), 3);
        // Unchanged text is not reported again (headless prints each change).
        QCOMPARE(changes.size(), 2);
    }

    // With the chat page served, the same line goes on with its address.
    void windowShowsPageAddress()
    {
        // The page on a port the kernel picks, read back from the relay.
        RelaySettings settings = OnAnyPort();
        settings.WebPortChoice = RelaySettings::PortChoice::Any;
        server.reset();
        fake->Answer = addresses({QStringLiteral("10.0.0.5")});
        server = std::make_unique<TServerF>(settings);
        server->ServerDsk->Socket->SetHostLookup(fake.get());
        server->Timer1->SetEnabled(false);
        port = server->ServerDsk->Socket->LocalPort();
        QVERIFY(server->ChatRelay->Web());
        const quint16 web = server->ChatRelay->Web()->Port();
        QVERIFY(web != 0);
        server->Timer1Timer(server->Timer1);
        QTRY_COMPARE(server->AdresaLabel->Caption(),
                     expected(QStringLiteral("10.0.0.5"), port) + QStringLiteral("  Stranica: http://10.0.0.5:%1/").arg(web));
        fake->Answer = addresses({QStringLiteral("10.0.0.6")});
        server->Timer1Timer(server->Timer1);
        QTRY_COMPARE(server->AdresaLabel->Caption(),
                     expected(QStringLiteral("10.0.0.6"), port) + QStringLiteral("  Stranica: http://10.0.0.6:%1/").arg(web));
    }

    // With TLS, the port and the certificate's fingerprint follow the
    // plain port's text, which stays as it was.
    void windowShowsTlsPortAndFingerprint()
    {
        QTemporaryDir state;
        qputenv("STATE_DIRECTORY", state.path().toUtf8());
        const auto restore = qScopeGuard([] { qunsetenv("STATE_DIRECTORY"); });
        // TLS on a port the kernel picks, read back from the relay.
        RelaySettings settings = OnAnyPort();
        settings.TlsPortChoice = RelaySettings::PortChoice::Any;
        server.reset();
        server = std::make_unique<TServerF>(settings);
        server->ServerDsk->Socket->SetHostLookup(fake.get());
        server->Timer1->SetEnabled(false);
        port = server->ServerDsk->Socket->LocalPort();
        settings.Tls.Port = server->ChatRelay->TlsPort();
        QVERIFY(settings.Tls.Port != 0);
        const QList<QSslCertificate> made = QSslCertificate::fromPath(state.filePath(QStringLiteral("tls-cert.pem")));
        QCOMPARE(made.size(), 1);
        const QString fingerprint = QString::fromLatin1(made.constFirst().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
        fake->Answer = addresses({QStringLiteral("10.0.0.5")});
        server->Timer1Timer(server->Timer1);
        QTRY_COMPARE(server->AdresaLabel->Caption(),
                     expected(QStringLiteral("10.0.0.5"), port)
                         + QStringLiteral("  TLS port:%1 SHA-256 %2").arg(settings.Tls.Port).arg(fingerprint));
        QVERIFY(MemoLines(server->LogTekst).contains(QStringLiteral("TLS: port %1, otisak SHA-256 %2").arg(settings.Tls.Port).arg(fingerprint)));
    }

    // An answer that arrives after the window is gone goes nowhere.
    void answerAfterWindowIsGone()
    {
        fake->Hold = true;
        server->Timer1Timer(server->Timer1);
        server.reset();
        // The held lookup is dropped here if its context died with the window; one made without a
        // context would still call back.
        fake->AnswerAll();
    }

    // The real thing: the system's resolver, the timer's own ticks.
    void windowShowsAddressAndPort()
    {
        server.reset();
        // Unlike the window from init, this one keeps its own lookup and timer.
        server = std::make_unique<TServerF>(OnAnyPort());
        port = server->ServerDsk->Socket->LocalPort();
        QCOMPARE(server->AdresaLabel->Caption(), QStringLiteral("Adresa"));

        QTRY_VERIFY_WITH_TIMEOUT(server->AdresaLabel->Caption() != QStringLiteral("Adresa"), 15000);
        const QString caption = server->AdresaLabel->Caption();
        qInfo("label: %s", qPrintable(caption));
        const QRegularExpression form(QStringLiteral("^Adresa: (\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}) port:(\\d+)$"));
        const QRegularExpressionMatch m = form.match(caption);
        QVERIFY2(m.hasMatch(), qPrintable(caption));
        QCOMPARE(m.captured(2), QString::number(port));
        QHostAddress shown;
        QVERIFY(shown.setAddress(m.captured(1)));
        QCOMPARE(shown.protocol(), QAbstractSocket::IPv4Protocol);
        QVERIFY(shown.toIPv4Address() != 0);
    }

    // Headless: the address line reaches stdout, names the real port, and
    // comes once for an address that does not change.
    void headlessPrintsAddress()
    {
        // The server under test is another process, so the window of this one is not needed.
        server.reset();
        QProcess process;
        process.setProgram(QStringLiteral(BRELVANA_EXE));
        process.setArguments({QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("0")});
        process.start();
        QVERIFY(process.waitForStarted(10000));

        QByteArray out;
        const QRegularExpression form(QStringLiteral("^Adresa: [0-9.]+ port:(\\d+)$"), QRegularExpression::MultilineOption);
        QRegularExpressionMatch m;
        // A line may arrive in pieces, so each try adds the new bytes, matches the whole text so
        // far and yields whether it matched.
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput(), m = form.match(QString::fromUtf8(out)),
                                  m.hasMatch()),
                                 15000);
        const quint16 shownPort = quint16(m.captured(1).toUInt());
        QVERIFY(shownPort != 0);

        // The printed port is the one that listens: a peer's arrival is logged.
        TestPeer peer;
        QVERIFY(peer.Connect(shownPort));
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput(), out.contains("konekcija: ")), 15000);
        QCOMPARE(out.count("Adresa: "), 1);

        // SIGTERM is a regular way to stop it, so the exit code must be 0.
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
    }

private:
    // Declared ahead of server, so that the members' own destruction, too, takes the window before
    // the lookup it points at.
    std::unique_ptr<FakeLookup> fake;
    std::unique_ptr<TServerF> server;
    quint16 port = 0;
    std::unique_ptr<ErrorCatcher> errors;
};

QTEST_MAIN(tst_address)
#include "tst_address.moc"
