// The client window when the server refuses, vanishes or floods it.

#include "protocol/ChatPort.h"
#include "protocol/ChatRoster.h"
#include "client/ClientForma.h"
#include "core/net/SocketMessages.h"
#include "toolkit/TApplication.h"
#include "toolkit/TButton.h"
#include "core/net/TClientSocket.h"
#include "core/net/TCustomWinSocket.h"
#include "toolkit/TEdit.h"
#include "toolkit/TListBox.h"
#include "toolkit/TMemo.h"
#include "tests/TestPeer.h"
#include "tests/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

#include <sys/socket.h>

namespace {

// However much a server sends, the window grows by less than this.
constexpr long RssGrowthLimitKib = 150 * 1024;
#ifdef __SANITIZE_ADDRESS__
// Freed memory waits in AddressSanitizer's quarantine: resident memory then
// says nothing of what the window keeps.
constexpr bool MemoryMeasured = false;
#else
constexpr bool MemoryMeasured = true;
#endif
// The window answers within 200 ms; a loaded machine gets room on top.
constexpr qint64 GapLimitMs = 1000;

// This process's resident memory, KiB.
long RssKib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Writes what Next gives, as fast as the client takes it, until it gives
// nothing; never more than a little at a time is held here.
struct Flood
{
    Flood(QTcpSocket *peer, std::function<QByteArray()> next) : peer(peer), next(std::move(next))
    {
        QObject::connect(peer, &QTcpSocket::bytesWritten, &context, [this] { Pump(); });
        Pump();
    }
    void Pump()
    {
        while (!done && peer->bytesToWrite() < 1024 * 1024) {
            const QByteArray chunk = next();
            done = chunk.isEmpty();
            peer->write(chunk);
            sent += chunk.size();
        }
    }

    QTcpSocket *peer;
    std::function<QByteArray()> next;
    qint64 sent = 0;
    bool done = false;
    QObject context;
};

// A stand-in server that the test drives by hand.
struct FakeServer
{
    explicit FakeServer(quint16 port = 0) { server.listen(QHostAddress::LocalHost, port); }
    quint16 Port() const { return server.serverPort(); }
    // Waits for the next client, with the message loop running: the window
    // asks the TLS port first.
    QTcpSocket *Next()
    {
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, 10000))
            return nullptr;
        return server.nextPendingConnection();
    }
    QTcpServer server;
};

// The window, with what reaches the standard exception display and a
// timer that shows whether the message loop is still running.
struct Window
{
    explicit Window(quint16 port)
    {
        form = std::make_unique<TClientF>(port, NoTlsPort());
        form->show();
        Application->OnException = [this](const Exception &e) { errors.append(e.Message); };
        QObject::connect(&heartbeat, &QTimer::timeout, [this] {
            ++beats;
            if (!measuring)
                return;
            longestGap = std::max(longestGap, sinceBeat.restart());
            grownKib = std::max(grownKib, RssKib() - baseKib);
        });
        heartbeat.start(5);
    }
    ~Window() { Application->OnException = nullptr; }

    // From now on, the longest gap between beats and what the process grew
    // by, at its most, as seen at each beat.
    void Measure()
    {
        measuring = true;
        sinceBeat.start();
        longestGap = 0;
        baseKib = RssKib();
        grownKib = 0;
    }
    // Up to now: a loop that stopped beating at all counts too.
    qint64 LongestGap() const { return std::max(longestGap, sinceBeat.elapsed()); }

    void Click() { form->KonekcijaButton->click(); }
    void Enter(const QString &text)
    {
        form->Unos->setText(text);
        QTest::keyClick(form->Unos, Qt::Key_Return);
    }
    bool Active() const { return form->ClientSocket1->Active(); }
    bool Connected() const { return form->ClientSocket1->Socket.Connection()->Connected(); }
    qint64 Received() const { return form->ClientSocket1->Socket.Connection()->BytesReceived(); }
    QString LastLine() const
    {
        const int count = form->LogTekst->Lines.Count();
        return count > 0 ? form->LogTekst->Lines[count - 1] : QString();
    }

    std::unique_ptr<TClientF> form;
    QStringList errors;
    QTimer heartbeat;
    int beats = 0;
    bool measuring = false;
    QElapsedTimer sinceBeat;
    qint64 longestGap = 0;
    long baseKib = 0;
    long grownKib = 0;
};

// The window, connected to a fake server, measuring from then on.
struct Connected
{
    Connected() : window(server.Port())
    {
        window.Click();
        peer = server.Next();
        up = peer && QTest::qWaitFor([this] { return window.Connected(); });
        window.Measure();
    }
    bool Up() const { return up; }

    FakeServer server;
    Window window;
    QTcpSocket *peer = nullptr;
    bool up = false;
};

}

class tst_client_robustness : public QObject
{
    Q_OBJECT

private slots:
    void init() { settings.emplace(); }
    void refused();
    void socketStates_data();
    void socketStates();
    void serverVanishes_data();
    void serverVanishes();
    void serverFloods_data();
    void serverFloods();
    void lineWithoutEnd();
    void longPresentList_data();
    void longPresentList();
    void longNames();
    void manyBlocksInALine_data();
    void manyBlocksInALine();

private:
    std::optional<TempSettings> settings;
};

void tst_client_robustness::refused()
{
    const RefusingPort closed;
    Window window(closed.port);
    window.Click();
    QTRY_COMPARE(window.errors.size(), 1);
    QVERIFY2(window.errors.first().contains(QStringLiteral("odbija vezu")), qPrintable(window.errors.first()));
    QVERIFY(!window.Active());
    const int beats = window.beats;
    QTRY_VERIFY(window.beats > beats);

    // One click, once there is a server to talk to.
    FakeServer server;
    window.form->Edit1->SetText(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    window.Click();
    QTcpSocket *peer = server.Next();
    QVERIFY(peer);
    QTRY_VERIFY(window.Connected());
    window.Enter(QStringLiteral("opet"));
    QByteArray got;
    QTRY_COMPARE(got += peer->readAll(), QByteArray("opet"));
    QCOMPARE(window.errors.size(), 1);
}

void tst_client_robustness::socketStates_data()
{
    QTest::addColumn<bool>("tlsTry");
    QTest::addColumn<bool>("tlsRequired");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("states");
    // What the socket's state is at each word it says (and after the
    // close here): a connection that was up ends once, with a cause only
    // when the server ended it; a TLS port that refuses falls back to the
    // plain one unless the server is known to speak TLS.
    QTest::newRow("server closes") << false << false << "server closes" << "Up Ended";
    QTest::newRow("closed here") << false << false << "closed here" << "Up Ended";
    QTest::newRow("refused") << false << false << "refused" << "Failed";
    QTest::newRow("tls refused, plain instead") << true << false << "server closes" << "Up Ended";
    QTest::newRow("tls required and refused") << true << true << "none" << "Failed";
}

void tst_client_robustness::socketStates()
{
    QFETCH(bool, tlsTry);
    QFETCH(bool, tlsRequired);
    QFETCH(QString, then);
    QFETCH(QString, states);
    using State = TClientSocket::State;
    const RefusingPort closed;
    FakeServer server;
    TClientSocket socket(nullptr);
    socket.Address = QStringLiteral("127.0.0.1");
    socket.Port = then == QLatin1String("refused") ? closed.port : server.Port();
    socket.TlsPort = tlsTry ? closed.port : 0;
    socket.TlsRequired = tlsRequired;
    socket.TlsRequiredWhy = QStringLiteral("(known to speak TLS)");
    QStringList seen;
    const auto note = [&] {
        seen << QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(socket.CurrentState())));
    };
    QString error;
    int disconnects = 0;
    socket.OnConnect = [&](TObject *, TCustomWinSocket *) { note(); };
    socket.OnDisconnect = [&](TObject *, TCustomWinSocket *) {
        note();
        ++disconnects;
    };
    socket.OnError = [&](TObject *, const QString &message, bool &handled) {
        note();
        error = message;
        handled = true;
    };
    QCOMPARE(socket.CurrentState(), State::Closed);
    socket.SetActive(true);
    QCOMPARE(socket.CurrentState(), tlsTry ? State::TryingTls : State::Connecting);
    if (states == QLatin1String("Failed")) {
        QTRY_VERIFY(!error.isEmpty());
        QVERIFY2(error.endsWith(tlsRequired ? socket.TlsRequiredWhy : QStringLiteral(".")), qPrintable(error));
        QVERIFY(!socket.Active());
    } else {
        std::unique_ptr<QTcpSocket> peer(server.Next());
        QVERIFY(peer);
        QTRY_VERIFY(!seen.isEmpty());
        QVERIFY(!socket.Encrypted());
        if (then == QLatin1String("server closes"))
            peer->close();
        else
            socket.SetActive(false);
        QTRY_COMPARE(disconnects, 1);
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(socket.CurrentState(), State::Ended);
        QCOMPARE(socket.Cause().isEmpty(), then == QLatin1String("closed here"));
    }
    QCOMPARE(seen.join(u' '), states);
    // Nothing is sent once it has ended or failed.
    QVERIFY_THROWS_EXCEPTION(Exception, socket.Socket.SendText("x"));
    // A required TLS try never falls back: the plain port hears nothing.
    if (tlsRequired)
        QVERIFY(!server.server.hasPendingConnections());
}

void tst_client_robustness::serverVanishes_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("closes") << false;
    QTest::newRow("resets") << true;
}

void tst_client_robustness::serverVanishes()
{
    QFETCH(bool, reset);
    auto server = std::make_unique<FakeServer>();
    const quint16 port = server->Port();
    Window window(port);
    window.Click();
    QTcpSocket *peer = server->Next();
    QVERIFY(peer);
    QTRY_VERIFY(window.Active());
    peer->write("zdravo");
    QTRY_COMPARE(window.form->LogTekst->Lines.Count(), 1);

    if (reset) {
        const linger l = {1, 0};
        ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    server.reset();  // the listening socket and the connection go together
    QTRY_VERIFY(!window.Active());
    const int beats = window.beats;
    QTRY_VERIFY(window.beats > beats);

    // The end is a line in the log, not a box.
    const QString ended = QStringLiteral("Veza sa 127.0.0.1:%1 je prekinuta: ").arg(port);
    QTRY_VERIFY(window.form->LogTekst->Lines.Text().contains(ended));
    QVERIFY(window.errors.isEmpty());

    // Sending now says what is wrong and keeps the text.
    window.Enter(QStringLiteral("ima li koga"));
    QTRY_VERIFY(!window.errors.isEmpty());
    QCOMPARE(window.errors.last(), NotConnectedMessage());
    QCOMPARE(window.form->Unos->Text(), QStringLiteral("ima li koga"));
    window.errors.clear();

    // The server comes back on the same port: the client finds it by itself.
    FakeServer back(port);
    QVERIFY(back.server.isListening());
    // The loop must run meanwhile: the client's timer is in it.
    QTRY_VERIFY_WITH_TIMEOUT(back.server.hasPendingConnections(), 10000);
    QTcpSocket *again = back.server.nextPendingConnection();
    QTRY_VERIFY(window.Connected());
    window.Enter(QStringLiteral("evo me"));
    QByteArray got;
    QTRY_COMPARE(got += again->readAll(), QByteArray("evo me"));
    QTRY_VERIFY(window.form->LogTekst->Lines.Text().endsWith(QStringLiteral("Povezano sa 127.0.0.1:%1 (nešifrovano).").arg(port)));
    // Failed attempts while it was away, if any, were log lines too.
    QVERIFY(window.errors.isEmpty());
}

void tst_client_robustness::serverFloods_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<qint64>("total");
    QTest::newRow("words") << QByteArray("blah blah ") << qint64(32 * 1024 * 1024);
    // One endless word: shown cut and broken anywhere, as fast as words.
    QTest::newRow("one long word") << QByteArray("z") << qint64(32 * 1024 * 1024);
}

void tst_client_robustness::serverFloods()
{
    QFETCH(QByteArray, pattern);
    QFETCH(qint64, total);
    FakeServer server;
    Window window(server.Port());
    window.Click();
    QTcpSocket *peer = server.Next();
    QVERIFY(peer);
    // Connected, so its state line is in the log before the count starts.
    QTRY_VERIFY(window.Connected());

    // Far more than one read takes, sent as fast as it goes.
    const QByteArray chunk = pattern.repeated(256 * 1024 / pattern.size());
    qint64 sent = 0;
    const auto pump = [&] {
        while (sent < total && peer->bytesToWrite() < 1024 * 1024) {
            peer->write(chunk);
            sent += chunk.size();
        }
    };
    connect(peer, &QTcpSocket::bytesWritten, this, pump);
    qint64 shown = 0;
    connect(window.form->LogTekst, &TMemo::LineAdded, this, [&](const QString &line) { shown += line.size(); });
    int beatsDuringFlood = 0;
    connect(&window.heartbeat, &QTimer::timeout, this, [&] {
        if (shown > 0 && shown < sent)
            ++beatsDuringFlood;
    });
    pump();
    QTRY_VERIFY_WITH_TIMEOUT(sent >= total && shown == sent, 120000);
    // The loop went on while the bytes came in.
    QVERIFY2(beatsDuringFlood >= 3, qPrintable(QString::number(beatsDuringFlood)));
    QVERIFY(window.errors.isEmpty());
    window.Enter(QStringLiteral("dosta"));
    QByteArray got;
    QTRY_COMPARE(got += peer->readAll(), QByteArray("dosta"));
}

void tst_client_robustness::lineWithoutEnd()
{
    Connected c;
    QVERIFY(c.Up());
    const qint64 total = 100 * 1000 * 1000;
    const QByteArray chunk(256 * 1024, 'z');
    qint64 queued = -1;
    Flood flood(c.peer, [&] {
        if (queued < 0) {
            queued = 0;
            return QByteArray("konekcija: 5\r\n");
        }
        if (queued >= total)
            return QByteArray();
        queued += chunk.size();
        return chunk;
    });
    int beatsDuringFlood = 0;
    connect(&c.window.heartbeat, &QTimer::timeout, this, [&] {
        if (!flood.done)
            ++beatsDuringFlood;
    });
    QTRY_VERIFY_WITH_TIMEOUT(flood.done && c.window.Received() == flood.sent, 120000);
    QVERIFY2(beatsDuringFlood >= 3, qPrintable(QString::number(beatsDuringFlood)));
    QVERIFY2(!MemoryMeasured || c.window.grownKib < RssGrowthLimitKib, qPrintable(QString::number(c.window.grownKib)));
    QVERIFY2(c.window.LongestGap() < GapLimitMs, qPrintable(QString::number(c.window.LongestGap())));
    QVERIFY(c.window.Connected());

    // Once the line ends, the next one is a line as any other.
    c.peer->write("zzz\r\nposle\r\n");
    QTRY_COMPARE(c.window.LastLine(), QStringLiteral("posle"));
    const QStringList lines = MemoLines(c.window.form->LogTekst);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(1), QStringLiteral("konekcija: 5"));
    // The line as far as it was kept, ending in an ellipsis.
    QCOMPARE(lines.at(2).size(), ClientSession::LongestLine + 1);
    QVERIFY(lines.at(2).startsWith(QString(ClientSession::LongestLine, u'z')));
    QCOMPARE(lines.at(2).back(), QChar(0x2026));
    QVERIFY(c.window.errors.isEmpty());
    c.window.Enter(QStringLiteral("dosta"));
    QByteArray got;
    QTRY_VERIFY((got += c.peer->readAll()).endsWith("dosta\r\n"));
}

void tst_client_robustness::longPresentList_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("times");
    QTest::newRow("1,000,000 numbers") << 1000000 << 1;
    QTest::newRow("100,000, each twice") << 100000 << 2;
}

void tst_client_robustness::longPresentList()
{
    QFETCH(int, count);
    QFETCH(int, times);
    Connected c;
    QVERIFY(c.Up());
    int next = 0;
    Flood flood(c.peer, [&] {
        if (next > count)
            return QByteArray();
        QByteArray piece = next == 0 ? QByteArray("konekcija: 5\r\nprisutni:") : QByteArray();
        for (; next < count && piece.size() < 64 * 1024;) {
            const QByteArray number = QByteArray::number(++next);
            for (int i = 0; i < times; ++i)
                piece += ' ' + number;
        }
        if (next == count) {
            ++next;
            piece += "\r\n5: posle\r\n";
        }
        return piece;
    });
    QTRY_VERIFY_WITH_TIMEOUT(c.window.LastLine() == QStringLiteral("5: posle"), 60000);
    // The heartbeat went on meanwhile, never far behind.
    QVERIFY2(c.window.LongestGap() < GapLimitMs, qPrintable(QString::number(c.window.LongestGap())));
    QVERIFY2(!MemoryMeasured || c.window.grownKib < RssGrowthLimitKib, qPrintable(QString::number(c.window.grownKib)));
    // The first ones, each once.
    QStringList first;
    for (int i = 1; i <= ChatRoster::MaxPresent; ++i)
        first << QString::number(i);
    QCOMPARE(c.window.form->PresentList->Items(), first);
    QVERIFY(c.window.Connected());
    QVERIFY(c.window.errors.isEmpty());
}

void tst_client_robustness::longNames()
{
    Connected c;
    QVERIFY(c.Up());
    const int names = 100;
    QByteArray present = "prisutni: 5";
    for (int i = 1; i <= names; ++i)
        present += ' ' + QByteArray::number(100 + i);
    const QByteArray name(1000 * 1000, 'n');
    int next = -1;
    Flood flood(c.peer, [&] {
        ++next;
        if (next == 0)
            return "konekcija: 5\r\n" + present + "\r\n";
        if (next <= names)
            return "ime: " + QByteArray::number(100 + next) + ' ' + name + "\r\n";
        return next == names + 1 ? QByteArray("150: zdravo\r\n") : QByteArray();
    });
    const QString shown(int(ChatRoster::NameLength), u'n');
    QTRY_VERIFY_WITH_TIMEOUT(c.window.LastLine() == shown + QStringLiteral(": zdravo"), 60000);
    QVERIFY2(!MemoryMeasured || c.window.grownKib < RssGrowthLimitKib, qPrintable(QString::number(c.window.grownKib)));
    QVERIFY2(c.window.LongestGap() < GapLimitMs, qPrintable(QString::number(c.window.LongestGap())));
    // Cut where they are shown: in the list, and in the line that named them.
    const QStringList items = c.window.form->PresentList->Items();
    QCOMPARE(items.size(), names + 1);
    QCOMPARE(items.first(), QStringLiteral("5"));
    for (int i = 1; i <= names; ++i)
        QCOMPARE(items.at(i), shown);
    const QStringList lines = MemoLines(c.window.form->LogTekst);
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("ime: 200 ") + shown + QChar(0x2026));
    QVERIFY(c.window.Connected());
    QVERIFY(c.window.errors.isEmpty());
}

void tst_client_robustness::manyBlocksInALine_data()
{
    // Characters that end a block of the log's text where a line has none.
    QTest::addColumn<QByteArray>("character");
    QTest::newRow("paragraph separators") << QByteArray("\xe2\x80\xa9");
    QTest::newRow("frame marks") << QByteArray("\xef\xb7\x90");
}

void tst_client_robustness::manyBlocksInALine()
{
    QFETCH(QByteArray, character);
    Connected c;
    QVERIFY(c.Up());
    bool last = false;
    connect(c.window.form->LogTekst, &TMemo::LineAdded, this, [&](const QString &line) {
        last = line == QStringLiteral("posle");
    });
    c.peer->write("konekcija: 5\r\n" + character.repeated(1000 * 1000) + "\r\nposle\r\n");
    // Laid out in passes, as it came, without reading the log (which
    // would lay out the rest at once).
    QTRY_VERIFY_WITH_TIMEOUT(last && c.window.form->LogTekst->Pending() == 0, 60000);
    QVERIFY2(c.window.LongestGap() < GapLimitMs, qPrintable(QString::number(c.window.LongestGap())));
    QVERIFY2(!MemoryMeasured || c.window.grownKib < RssGrowthLimitKib, qPrintable(QString::number(c.window.grownKib)));
    QCOMPARE(c.window.LastLine(), QStringLiteral("posle"));
    QVERIFY(c.window.Connected());
    QVERIFY(c.window.errors.isEmpty());
}

QTEST_MAIN(tst_client_robustness)
#include "tst_client_robustness.moc"
