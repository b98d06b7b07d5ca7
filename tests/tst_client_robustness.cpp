// The client window when the server refuses, vanishes or floods it.

#include "ChatPort.h"
#include "ClientForma.h"
#include "SocketMessages.h"
#include "TApplication.h"
#include "TButton.h"
#include "TClientSocket.h"
#include "TCustomWinSocket.h"
#include "TEdit.h"
#include "TMemo.h"
#include "TestPeer.h"
#include "TestSupport.h"

#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <optional>

#include <sys/socket.h>

namespace {

// A stand-in server that the test drives by hand.
struct FakeServer
{
    explicit FakeServer(quint16 port = 0) { server.listen(QHostAddress::LocalHost, port); }
    quint16 Port() const { return server.serverPort(); }
    // Waits (tests only) for the next client.
    QTcpSocket *Next()
    {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(10000))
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
        ChatPort::Set(port);
        form = std::make_unique<TClientF>();
        form->show();
        Application->OnException = [this](const Exception &e) { errors.append(e.Message); };
        QObject::connect(&heartbeat, &QTimer::timeout, [this] { ++beats; });
        heartbeat.start(5);
    }
    ~Window() { Application->OnException = nullptr; }

    void Click() { form->KonekcijaButton->click(); }
    void Enter(const QString &text)
    {
        form->Unos->setText(text);
        QTest::keyClick(form->Unos, Qt::Key_Return);
    }
    bool Active() const { return form->ClientSocket1->Active(); }
    bool Connected() const { return form->ClientSocket1->Socket.Connection()->Connected(); }

    std::unique_ptr<TClientF> form;
    QStringList errors;
    QTimer heartbeat;
    int beats = 0;
};

}

class tst_client_robustness : public QObject
{
    Q_OBJECT

private slots:
    void init() { settings.emplace(); }
    void refused();
    void serverVanishes_data();
    void serverVanishes();
    void serverFloods_data();
    void serverFloods();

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
    QTRY_VERIFY(window.form->LogTekst->Lines.Text().endsWith(QStringLiteral("Povezano sa 127.0.0.1:%1.").arg(port)));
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

QTEST_MAIN(tst_client_robustness)
#include "tst_client_robustness.moc"
