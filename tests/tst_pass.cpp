#include "protocol/ChatCommand.h"
#include "client/ChatSettings.h"
#include "client/ClientForma.h"
#include "protocol/CodePage.h"
#include "client/PassphraseDialog.h"
#include "core/room/PassphraseGate.h"
#include "client/PassphraseKeyring.h"
#include "protocol/RelayLine.h"
#include "toolkit/TButton.h"
#include "core/net/TClientSocket.h"
#include "toolkit/TEdit.h"
#include "toolkit/TMemo.h"
#include "tests/TestPeer.h"
#include "tests/TestSupport.h"
#include "core/room/TryLedger.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The spaces, the comma and the non-ASCII letter matter: a relay or window that cut it at the
// first space, or mixed up encodings, would fail to open the room.
const QByteArray Passphrase = "tajna reč, s razmakom";

// Gives the expected error as the bytes of one line without its line end, ready for HasLine and
// for comparing with Lines().
QByteArray wireError(const QString &text)
{
    return RelayLine::Error(text).toUtf8();
}

// A relay whose room asks for Passphrase, its output gathered.
struct Relay
{
    // The extra arguments go last, after the defaults. A test that restarts a relay on a known
    // port passes a second "--port" and relies on it winning over the "--port 0" set here.
    explicit Relay(const QString &program = QStringLiteral(BRELVANA_RELAY_EXE), const QStringList &extra = {})
    {
        const QString file = dir.filePath(QStringLiteral("lozinka"));
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(Passphrase + '\n');
        // Closed before the process starts, so that the relay finds the whole line on disk and not
        // in this object's buffer. The newline written after the passphrase is not part of it:
        // peers send the passphrase without one and are let in.
        f.close();
        QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--no-announce"),
                              QStringLiteral("--passphrase-file"), file};
        if (program == QStringLiteral(BRELVANA_EXE))
            arguments.prepend(QStringLiteral("--headless"));
        // Both channels land in output, so a check that a secret is absent from it covers standard
        // error as well.
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process, [this] { output += process.readAll(); });
        process.start(program, arguments + extra);
    }
    // Members are destroyed in reverse order, output before process. Ending the process in the
    // body lets a last readyRead append to an output that still exists, and the folder is removed
    // only after the relay is gone.
    ~Relay()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // The lambda gives the output anew at each call, so text that arrives during the wait is seen.
    // The relay was asked for port 0, so port is of use only once this has returned true.
    bool Listening() { return WaitForListeningPort([this] { return output; }, port); }

    QTemporaryDir dir;
    QProcess process;
    QByteArray output;
    quint16 port = 0;
};

// A peer that has given the passphrase and been greeted: its number.
QByteArray Admit(TestPeer &peer, quint16 port, const QByteArray &more = {})
{
    if (peer.socket.state() != QAbstractSocket::ConnectedState && !peer.Connect(port))
        return {};
    peer.Send("/lozinka " + Passphrase + "\r\n" + more);
    if (!QTest::qWaitFor([&] { return peer.Received.contains("prisutni: "); }, 20000))
        return {};
    for (const QByteArray &line : peer.Lines())
        if (line.startsWith("konekcija: "))
            return line.mid(11);
    return {};
}

// A peer whose connection comes from from, an address of 127.0.0.0/8.
bool ConnectFrom(TestPeer &peer, const QString &from, quint16 port)
{
    return peer.socket.bind(QHostAddress(from)) && peer.Connect(port);
}

// A relay of --limit-loopback whose passphrase waits start at WaitMs
// instead of 10 s.
constexpr int WaitMs = 200;
struct QuickRelay : Relay
{
    explicit QuickRelay(int waitMs = WaitMs)
        : Relay((qputenv("BRELVANA_PASSPHRASE_WAIT_MS", QByteArray::number(waitMs)), QStringLiteral(BRELVANA_RELAY_EXE)),
                NoPacing() + QStringList{QStringLiteral("--limit-loopback")})
    {
        qunsetenv("BRELVANA_PASSPHRASE_WAIT_MS");
    }
    // What the relay logged, past since, of a try of connection number
    // that waits (numbers come again once a connection has gone).
    QByteArray Wait(const QByteArray &number, qsizetype since) const
    {
        const QByteArray head = "konekcija " + number + ": lozinka se proverava za ";
        const qsizetype at = output.indexOf(head, since);
        return at < 0 ? QByteArray() : output.mid(at + head.size(), output.indexOf('\n', at) - at - head.size());
    }
    // The log's text of a wait of ms for a reason.
    static QByteArray Said(qint64 ms, const char *why)
    {
        return QByteArray::number(double(ms) / 1000.0, 'g', 6) + " s (previše pokušaja " + why + ")";
    }
};

// Many peers at once, one from each address, each giving one try as soon
// as it is connected.
struct Crowd
{
    bool Start(quint16 port, const QStringList &addresses, const QByteArray &given = "naslepo")
    {
        for (const QString &from : addresses) {
            auto &peer = peers.emplace_back(std::make_unique<TestPeer>());
            // From ports under the ephemeral range (32768 and up): a thousand
            // at once take none of those other tests' servers are given.
            const auto own = quint16(10000 + peers.size() % 9000);
            if (!peer->socket.bind(QHostAddress(from), own, QAbstractSocket::ReuseAddressHint)
                && !peer->socket.bind(QHostAddress(from)))
                return false;
            QTcpSocket *socket = &peer->socket;
            const QByteArray line = "/lozinka " + given + "\r\n";
            QObject::connect(socket, &QTcpSocket::connected, socket, [socket, line] { socket->write(line); });
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
        return true;
    }
    bool Answered(const QByteArray &answer = wireError(ChatCommand::PassphraseWrong())) const
    {
        return std::all_of(peers.cbegin(), peers.cend(), [&](const auto &p) { return p->Received.contains(answer); });
    }
    std::vector<std::unique_ptr<TestPeer>> peers;
};

// Gives the right passphrase from from: its connection's number once in,
// and how long the answer took.
QByteArray RightFrom(const QString &from, quint16 port, qint64 &tookMs)
{
    TestPeer peer;
    if (!ConnectFrom(peer, from, port))
        return {};
    QElapsedTimer clock;
    clock.start();
    const QByteArray number = Admit(peer, port);
    tookMs = clock.elapsed();
    return number;
}

// A session bus of the test's own with a keyring (gnome-keyring-daemon,
// unlocked), which the client window's QtKeychain finds through it. The
// bus activates nothing, so the keyring is gone once the daemon is.
struct PrivateKeyring
{
    // False means some step failed or timed out, for instance because a daemon is not installed.
    // Processes already started are left to the destructor.
    bool Start()
    {
        const QString config = dir.filePath(QStringLiteral("bus.conf"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // No service directory is named, hence nothing can be activated. With unix:dir the bus
        // picks its own socket name inside the temporary folder, so it cannot clash with another
        // session's.
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                "<listen>unix:dir=" + QFile::encodeName(dir.path()) + "</listen>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        f.close();
        // Without --nofork the daemon would detach, and killing this QProcess would leave it
        // running. The printed address is the only way to learn the socket name chosen.
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                  QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // A started process has not necessarily set up its socket; the wait for a full line also
        // keeps readLine from returning half an address.
        if (!bus.waitForStarted(10000) || !QTest::qWaitFor([this] { return bus.canReadLine(); }, 10000))
            return false;
        address = bus.readLine().trimmed();
        // This environment is for the daemon and for dbus-send. The test process itself gets the
        // bus address later, in initTestCase.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        // Data, runtime folder and home all point into the temporary folder, so the daemon neither
        // opens nor changes the keyring of whoever runs the tests.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("HOME"), dir.path());
        keyring.setProcessEnvironment(env);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!keyring.waitForStarted(10000))
            return false;
        // With --unlock the daemon reads the keyring's password from standard input, and closing
        // the channel marks its end.
        keyring.write("test\n");
        keyring.closeWriteChannel();
        QProcess ask;
        ask.setProcessEnvironment(env);
        // Ready once it owns the Secret Service's name.
        return QTest::qWaitFor([&] {
            // Runs a new dbus-send on each poll, reusing the one QProcess, which works because the
            // previous run has been waited for. The bus itself answers ListNames, so asking needs
            // no keyring.
            ask.start(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                     QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                                                     QStringLiteral("org.freedesktop.DBus.ListNames")});
            return ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("org.freedesktop.secrets");
        }, 20000);
    }
    // Leaves the bus running: later windows still reach a session bus, but one where nobody owns
    // the secrets service.
    void StopKeyring()
    {
        keyring.kill();
        keyring.waitForFinished();
    }
    ~PrivateKeyring()
    {
        // The keyring goes before the bus it is connected to. For a process that never started, or
        // was already stopped, both calls do nothing.
        for (QProcess *p : {&keyring, &bus}) {
            p->kill();
            p->waitForFinished();
        }
    }
    QTemporaryDir dir;
    QProcess bus;
    QProcess keyring;
    QByteArray address;
};

// A client window on the relay's port, connected by its button.
std::unique_ptr<TClientF> Window(quint16 port)
{
    // Returns without waiting for the connection or the question; callers follow with Asked or
    // InRoom.
    auto form = std::make_unique<TClientF>(port);
    form->show();
    form->Edit1->SetText(QStringLiteral("127.0.0.1"));
    form->KonekcijaButton->click();
    return form;
}

// What the dialog asks, once it is up.
bool Asked(TClientF &form)
{
    return QTest::qWaitFor([&] { return form.PassphraseQuestion->isVisible(); }, 20000);
}

void Answer(TClientF &form, const QByteArray &passphrase, bool remember)
{
    form.PassphraseQuestion->Passphrase->setText(QString::fromUtf8(passphrase));
    form.PassphraseQuestion->Remember->setChecked(remember);
    form.PassphraseQuestion->accept();
}

// The log keeps old lines, so this tells that the window was let in at some time, not that it is
// in now. After a reconnect the relay's output has to be checked instead.
bool InRoom(TClientF &form)
{
    return QTest::qWaitFor([&] { return MemoLines(form.LogTekst).join(u'\n').contains(QStringLiteral("prisutni: ")); },
                           20000);
}

}

class PassTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Before anything speaks to a session bus: this test's own.
        keyringStarted = keyring.Start();
        if (keyringStarted)
            qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address);
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brelvana-test-session-bus");
    }
    void init()
    {
        settings.emplace();
        catcher.emplace();
        ChatSettings::SetName(QStringLiteral("Tester"));
    }
    void windowAsksSendsAndAsksAgain();
    void windowKeepsItInTheKeyring();
    void windowWithoutAKeyringKeepsNothing();

    void outsideHearsNothingAndIsHeardByNobody_data();
    void outsideHearsNothingAndIsHeardByNobody();
    void catchUpAfterThePassphrase();
    void guessingGetsSlowPerAddress();
    void waitDoublesPerAddress();
    void triesOfOneNetworkAreSlowedTogether();
    void manyAddressesDoNotWashOutAWait();
    void addressAndNetwork_data();
    void addressAndNetwork();
    void ledgerForgetsTheLeastTriedFirst();
    void waitAfterWrongTries_data();
    void waitAfterWrongTries();
    void legacyWire();
    void unreadableFileStopsTheStart();

private:
    PrivateKeyring keyring;
    // Tells only whether the start succeeded; it stays true after StopKeyring.
    bool keyringStarted = false;
    std::optional<TempSettings> settings;
    std::optional<ErrorCatcher> catcher;
};

void PassTest::windowAsksSendsAndAsksAgain()
{
    Relay relay(QStringLiteral(BRELVANA_RELAY_EXE), NoPacing());
    QVERIFY(relay.Listening());
    TestPeer inside;
    const QByteArray number = Admit(inside, relay.port);
    QVERIFY(!number.isEmpty());

    auto form = Window(relay.port);
    QVERIFY(Asked(*form));
    QVERIFY(form->PassphraseQuestion->Message->text().contains(QStringLiteral("traži lozinku")));
    QVERIFY(MemoLines(form->LogTekst).contains(QStringLiteral("Server traži lozinku.")));
    // Outside still: what the window said on connecting reached nobody.
    QVERIFY(!inside.Received.contains("Tester"));
    Answer(*form, "ne znam", false);
    QTRY_VERIFY(MemoLines(form->LogTekst).contains(QStringLiteral("Pogrešna lozinka.")));
    QVERIFY(Asked(*form));
    QVERIFY(form->PassphraseQuestion->Message->text().contains(QStringLiteral("Pogrešna lozinka")));
    QVERIFY(form->PassphraseQuestion->Passphrase->text().isEmpty());
    Answer(*form, Passphrase, false);
    QVERIFY(InRoom(*form));
    // In, with its name, and its lines go both ways.
    QTRY_VERIFY(inside.Received.contains(" Tester\r\n"));
    form->Unos->SetText(QStringLiteral("pozdrav iz prozora"));
    QTest::keyClick(form->Unos, Qt::Key_Return);
    QTRY_VERIFY(inside.Received.contains(": pozdrav iz prozora"));
    inside.Send("dobro došli\r\n");
    QTRY_VERIFY(MemoLines(form->LogTekst).join(u'\n').contains(QStringLiteral("dobro došli")));

    // The server comes back: the window's reconnect gives it again, unasked.
    const int asked = form->PassphraseQuestion->isVisible() ? 1 : 0;
    QCOMPARE(asked, 0);
    QSignalSpy shown(form->PassphraseQuestion, &PassphraseDialog::Given);
    relay.process.kill();
    relay.process.waitForFinished();
    Relay again(QStringLiteral(BRELVANA_RELAY_EXE),
                NoPacing() + QStringList{QStringLiteral("--port"), QString::number(relay.port)});
    QVERIFY(again.Listening());
    QTRY_VERIFY_WITH_TIMEOUT(again.output.contains("lozinka prihvaćena"), 60000);
    QVERIFY(!form->PassphraseQuestion->isVisible());
    QCOMPARE(shown.size(), 0);

    // The passphrase is shown nowhere: not in the window, not in the logs.
    const QString all = MemoLines(form->LogTekst).join(u'\n');
    QVERIFY(!all.contains(QString::fromUtf8(Passphrase)) && !all.contains(QStringLiteral("ne znam")));
    QVERIFY(!all.contains(ChatCommand::Passphrase));
    for (const QByteArray &out : {relay.output, again.output})
        QVERIFY(!out.contains(Passphrase) && !out.contains("ne znam"));
    QVERIFY(catcher->Messages.isEmpty());
}

void PassTest::windowKeepsItInTheKeyring()
{
    if (!keyringStarted)
        QSKIP("no private keyring (dbus-daemon, gnome-keyring-daemon) could be started");
    Relay relay(QStringLiteral(BRELVANA_RELAY_EXE), NoPacing());
    QVERIFY(relay.Listening());
    {
        auto form = Window(relay.port);
        QVERIFY(Asked(*form));
        Answer(*form, Passphrase, true);
        QVERIFY(InRoom(*form));
        QTRY_VERIFY_WITH_TIMEOUT(MemoLines(form->LogTekst).contains(
                                     QStringLiteral("Lozinka je zapamćena u ključevima radne površine.")), 20000);
    }
    // Kept under the server's address, for a window that never saw it.
    PassphraseKeyring kept(nullptr);
    QSignalSpy found(&kept, &PassphraseKeyring::Found);
    kept.Look(QStringLiteral("127.0.0.1:%1").arg(relay.port));
    QVERIFY(found.wait(20000));
    QCOMPARE(found.at(0).at(1).toString(), QString::fromUtf8(Passphrase));
    auto form = Window(relay.port);
    QVERIFY(InRoom(*form));
    QVERIFY(!form->PassphraseQuestion->isVisible());
    QVERIFY(!MemoLines(form->LogTekst).join(u'\n').contains(QString::fromUtf8(Passphrase)));
    QVERIFY(!relay.output.contains(Passphrase));

    // One that no longer opens the room is forgotten, and the user asked.
    kept.Keep(QStringLiteral("127.0.0.1:%1").arg(relay.port), QStringLiteral("stara lozinka"));
    QSignalSpy written(&kept, &PassphraseKeyring::Kept);
    QVERIFY(written.wait(20000));
    auto stale = Window(relay.port);
    QVERIFY(Asked(*stale));
    QVERIFY(stale->PassphraseQuestion->Message->text().contains(QStringLiteral("Pogrešna lozinka")));
    found.clear();
    QTRY_VERIFY_WITH_TIMEOUT((kept.Look(QStringLiteral("127.0.0.1:%1").arg(relay.port)), found.wait(5000)
                              && found.last().at(1).toString().isEmpty()), 20000);
    QVERIFY(catcher->Messages.isEmpty());
}

void PassTest::windowWithoutAKeyringKeepsNothing()
{
    // No keyring answers now (none is started again on the bus).
    keyring.StopKeyring();
    Relay relay(QStringLiteral(BRELVANA_RELAY_EXE), NoPacing());
    QVERIFY(relay.Listening());
    {
        auto form = Window(relay.port);
        QVERIFY(Asked(*form));
        Answer(*form, Passphrase, form->PassphraseQuestion->Remember->isEnabled());
        QVERIFY(InRoom(*form));
        QTRY_VERIFY_WITH_TIMEOUT(MemoLines(form->LogTekst).join(u'\n').contains(
                                     QStringLiteral("ključevi radne površine nisu dostupni")), 20000);
    }
    // Nothing was kept anywhere: the next window asks.
    auto form = Window(relay.port);
    QVERIFY(Asked(*form));
    QVERIFY(!form->PassphraseQuestion->Remember->isEnabled());
    // Typed into the input line instead, it lets the window in all the same.
    form->Unos->SetText(QStringLiteral("/lozinka ") + QString::fromUtf8(Passphrase));
    QTest::keyClick(form->Unos, Qt::Key_Return);
    QVERIFY(InRoom(*form));
    QTRY_VERIFY(!form->PassphraseQuestion->isVisible());
    QTRY_VERIFY(relay.output.contains(" Tester\n"));
    QVERIFY(!MemoLines(form->LogTekst).join(u'\n').contains(QString::fromUtf8(Passphrase)));
    QVERIFY(catcher->Messages.isEmpty());
}

// Both programs can serve a room, and the same checks must hold for either.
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
    // Waits until the name is set, so that the outsider's "/msg Ana" below has a real addressee
    // and its silence means something.
    QTRY_VERIFY(relay.output.contains("ime: " + number + " Ana"));

    // What the outsider says, in any form, reaches nobody; what is said
    // inside does not reach it.
    outside.Send("ja sam napolju\r\n/ime Uljez\r\n/msg Ana psst\r\n/posle\r\n/lozinka naslepo\r\n");
    // The wrong passphrase is the last of the five lines, so its answer shows that the four before
    // it have been handled too.
    QTRY_VERIFY(outside.HasLine(wireError(ChatCommand::PassphraseWrong())));
    inside.Send("zdravo\r\n");
    QTRY_VERIFY(inside.HasLine(number + ": zdravo"));

    // Let in, it is greeted as anyone is, and speaks both ways.
    outside.Send("/lozinka " + Passphrase + "\r\n");
    QTRY_VERIFY(outside.Received.contains("prisutni: "));
    QByteArrayList lines = outside.Lines();
    // Five lines sent from outside brought just one reply, the one to the passphrase; the others
    // were dropped without an answer of their own.
    QCOMPARE(lines.mid(0, 2), (QByteArrayList{needed, wireError(ChatCommand::PassphraseWrong())}));
    QVERIFY2(lines.value(2).startsWith("konekcija: "), lines.value(2).constData());
    const QByteArray other = lines.value(2).mid(11);
    // The names of those already inside reach the newcomer with its greeting, although Ana took
    // hers while it was still waiting.
    QVERIFY(lines.contains("ime: " + number + " Ana"));
    QVERIFY(!outside.Received.contains("zdravo"));
    QTRY_VERIFY(inside.HasLine("konekcija: " + other));
    outside.Send("sada sam unutra\r\n");
    inside.Send("dobro došao\r\n");
    QTRY_VERIFY(inside.HasLine(other + ": sada sam unutra"));
    // The sender's tag is accepted with or without the name, since only delivery is tested here.
    QTRY_VERIFY(outside.HasLine(number + " (Ana): dobro došao") || outside.HasLine(number + ": dobro došao"));

    // Nothing said outside came in, nor is it in the log; the log tells
    // that it waited and got it wrong, never what it was.
    QVERIFY(!inside.Received.contains("napolju") && !inside.Received.contains("Uljez")
            && !inside.Received.contains("psst"));
    // Both lines are known to be present from the waits above, so neither index is -1. The order
    // proves that the newcomer was announced when admitted, not when it connected.
    QVERIFY(inside.Lines().indexOf("konekcija: " + other) > inside.Lines().indexOf(number + ": zdravo"));
    // The passphrase's first word is searched for separately, to catch a log that shows only part
    // of it.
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
    // Makes sure the relay has taken this peer in as a waiting one before it leaves; otherwise the
    // log line below might never come.
    QTRY_VERIFY(passing.HasLine(needed));
    passing.Close();
    QTRY_VERIFY(relay.output.contains("otišla bez lozinke"));
    inside.Send("kraj\r\n");
    QTRY_VERIFY(outside.HasLine(number + " (Ana): kraj") || outside.HasLine(number + ": kraj"));
    // The two are the peer's own greeting and the announcement of the outsider let in. The text is
    // also contained in "dekonekcija: ", so a departure would raise this count as well.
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
    // The first request is sent while still outside and must bring nothing; the second, after the
    // passphrase, must be answered.
    back.Send("/posle 1\r\n/lozinka " + Passphrase + "\r\n/posle 1\r\n");
    QTRY_VERIFY(back.HasLine("kraj istorije: 3"));
    QByteArrayList history;
    for (const QByteArray &line : back.Lines())
        if (line.startsWith("istorija: "))
            history.append(line);
    // Messages after number 1 are 2 and 3. An answer to the request made outside would have added
    // its lines to these.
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
    // Both wrong tries are answered before the connection is dropped, so the relay has surely
    // counted them.
    QTRY_COMPARE(guesser.Lines().count(wrong), 2);
    // Coming back does not start the count again.
    guesser.Abort();
    TestPeer again;
    QVERIFY(again.Connect(relay.port));
    again.Send("/lozinka 3\r\n");
    // The third wrong try from this address, counted over two connections. The one after it is the
    // try that has to wait.
    QTRY_COMPARE(again.Lines().count(wrong), 1);

    QElapsedTimer clock;
    // Started before the try is sent, so the time measured cannot come out shorter than the
    // relay's own wait.
    clock.start();
    again.Send("/lozinka 4\r\n");
    // From the same address, the right one waits as long.
    TestPeer right;
    // A new connection with no wrong try of its own: if it is held up, that can only come from
    // what the address did before.
    QVERIFY(right.Connect(relay.port));
    right.Send("/lozinka " + Passphrase + "\r\n");
    // Well before the wait is over, neither has an answer.
    const auto answered = [&] { return again.Lines().count(wrong) > 1 || right.Received.contains("konekcija: "); };
    // The third try's answer is already there, hence the test for more than one. Half the wait
    // leaves a margin for slow machines.
    QVERIFY(!QTest::qWaitFor(answered, PassphraseGate::SlowTryMs / 2));
    QTRY_COMPARE_WITH_TIMEOUT(again.Lines().count(wrong), 2, 4 * PassphraseGate::SlowTryMs);
    // The 50 ms allow for small differences between the relay's timer and this clock. The limit of
    // four waits above only keeps a slow machine from failing the test.
    QVERIFY2(clock.elapsed() >= PassphraseGate::SlowTryMs - 50, QByteArray::number(clock.elapsed()).constData());
    QTRY_VERIFY_WITH_TIMEOUT(right.Received.contains("prisutni: "), 4 * PassphraseGate::SlowTryMs);
    QVERIFY(clock.elapsed() >= PassphraseGate::SlowTryMs - 50);
}

void PassTest::waitDoublesPerAddress()
{
    constexpr int wait = 50;
    QuickRelay relay(wait);
    QVERIFY(relay.Listening());
    const QByteArray wrong = wireError(ChatCommand::PassphraseWrong());
    TestPeer guesser;
    QVERIFY(ConnectFrom(guesser, QStringLiteral("127.5.0.1"), relay.port));
    // Free ones, then each twice as long as the one before, up to 60 times
    // the first.
    const QList<qint64> waits{0, 0, 0, wait, 2 * wait, 4 * wait, 8 * wait, 16 * wait, 32 * wait, 60 * wait};
    QByteArrayList said;
    for (int i = 0; i < waits.size(); ++i) {
        QElapsedTimer clock;
        clock.start();
        guesser.Send("/lozinka " + QByteArray::number(i) + "\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(guesser.Lines().count(wrong), i + 1, waits.at(i) + 20000);
        QVERIFY2(clock.elapsed() >= waits.at(i), qPrintable(QStringLiteral("try %1 after %2 ms").arg(i).arg(clock.elapsed())));
        if (waits.at(i) > 0)
            said.append(QuickRelay::Said(waits.at(i), "s ove adrese"));
    }
    QByteArrayList logged;
    for (const QByteArray &line : relay.output.split('\n'))
        if (const qsizetype at = line.indexOf("lozinka se proverava za "); at >= 0)
            logged.append(line.mid(at + 24));
    QCOMPARE(logged, said);
    // The network has had ten: the next one from a neighbour waits as well,
    // right or not.
    qint64 took = 0;
    const qsizetype mark = relay.output.size();
    const QByteArray number = RightFrom(QStringLiteral("127.5.0.2"), relay.port, took);
    QVERIFY(!number.isEmpty());
    QCOMPARE(relay.Wait(number, mark), QuickRelay::Said(wait, "iz ove mreže"));
    QVERIFY(took >= wait);
}

void PassTest::triesOfOneNetworkAreSlowedTogether()
{
    QuickRelay relay;
    QVERIFY(relay.Listening());
    // One wrong try from each of twelve addresses of 127.3.0.0/24: ten are
    // free for the network, then they wait, and longer each time.
    for (int i = 1; i <= 12; ++i) {
        Crowd one;
        QVERIFY(one.Start(relay.port, {QStringLiteral("127.3.0.%1").arg(i)}));
        QVERIFY(QTest::qWaitFor([&] { return one.Answered(); }, 20000));
    }
    QCOMPARE(relay.output.count("lozinka se proverava za "), 2);
    QVERIFY(relay.output.contains(QuickRelay::Said(WaitMs, "iz ove mreže")));
    QVERIFY(relay.output.contains(QuickRelay::Said(2 * WaitMs, "iz ove mreže")));
    // A newcomer of that network with the right passphrase waits its turn.
    qint64 took = 0;
    qsizetype mark = relay.output.size();
    QByteArray number = RightFrom(QStringLiteral("127.3.0.100"), relay.port, took);
    QVERIFY(!number.isEmpty());
    QCOMPARE(relay.Wait(number, mark), QuickRelay::Said(4 * WaitMs, "iz ove mreže"));
    QVERIFY2(took >= 4 * WaitMs, QByteArray::number(took).constData());
    // Another network's does not.
    mark = relay.output.size();
    number = RightFrom(QStringLiteral("127.4.0.1"), relay.port, took);
    QVERIFY(!number.isEmpty());
    QCOMPARE(relay.Wait(number, mark), QByteArray());
}

void PassTest::manyAddressesDoNotWashOutAWait()
{
    QuickRelay relay;
    QVERIFY(relay.Listening());
    const QByteArray wrong = wireError(ChatCommand::PassphraseWrong());
    const QString first = QStringLiteral("127.0.0.2");
    {
        // Five wrong: the next one from there waits four times the first wait.
        TestPeer guesser;
        QVERIFY(ConnectFrom(guesser, first, relay.port));
        guesser.Send("/lozinka 1\r\n/lozinka 2\r\n/lozinka 3\r\n/lozinka 4\r\n/lozinka 5\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(guesser.Lines().count(wrong), 5, 20000);
    }

    // One wrong try from each of 8,000 other addresses, each in a network
    // of its own, far more than the relay remembers; late in it, an honest
    // newcomer from another network waits as every try does.
    TestPeer honest;
    qsizetype mark = 0;
    for (int batch = 0; batch < 8; ++batch) {
        QStringList addresses;
        for (int i = batch * 1000; i < (batch + 1) * 1000; ++i)
            addresses.append(QStringLiteral("127.%1.%2.1").arg(10 + i / 250).arg(i % 250));
        Crowd crowd;
        QVERIFY(crowd.Start(relay.port, addresses));
        if (batch == 6) {
            mark = relay.output.size();
            QVERIFY(honest.socket.bind(QHostAddress(QStringLiteral("127.200.0.1"))));
            connect(&honest.socket, &QTcpSocket::connected, &honest,
                    [&] { honest.Send("/lozinka " + Passphrase + "\r\n"); });
            honest.socket.connectToHost(QHostAddress::LocalHost, relay.port);
        }
        QVERIFY2(QTest::qWaitFor([&] { return crowd.Answered(); }, 120000), qPrintable(QString::number(batch)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(honest.Received.contains("prisutni: "), 20000);
    QByteArray number;
    for (const QByteArray &line : honest.Lines())
        if (line.startsWith("konekcija: "))
            number = line.mid(11);
    // Past what the relay remembers, a newcomer counts as the least tried
    // of those it keeps (one try), and no try is free meanwhile.
    QCOMPARE(relay.Wait(number, mark), QuickRelay::Said(2 * WaitMs, "u celoj sobi"));

    // Once the flood is over, an honest newcomer gets in at once...
    bool calm = false;
    QElapsedTimer deadline;
    deadline.start();
    for (int i = 0; !calm && deadline.elapsed() < 30000; ++i) {
        qint64 took = 0;
        mark = relay.output.size();
        number = RightFrom(QStringLiteral("127.201.%1.1").arg(i), relay.port, took);
        QVERIFY(!number.isEmpty());
        calm = relay.Wait(number, mark).isEmpty();
    }
    QVERIFY(calm);
    // ...and the first address still waits as long as it did.
    mark = relay.output.size();
    TestPeer back;
    QVERIFY(ConnectFrom(back, first, relay.port));
    QElapsedTimer clock;
    clock.start();
    back.Send("/lozinka 6\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(back.HasLine(wrong), 20000);
    QVERIFY2(clock.elapsed() >= 4 * WaitMs, QByteArray::number(clock.elapsed()).constData());
    QVERIFY2(relay.output.mid(mark).contains("lozinka se proverava za " + QuickRelay::Said(4 * WaitMs, "s ove adrese")),
             relay.output.mid(mark).constData());
}

void PassTest::addressAndNetwork_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("network");
    QTest::newRow("IPv4") << "192.168.1.77" << "192.168.1.77" << "192.168.1.0/24";
    QTest::newRow("IPv4, end of a /24") << "10.20.30.255" << "10.20.30.255" << "10.20.30.0/24";
    QTest::newRow("loopback") << "127.3.0.12" << "127.3.0.12" << "127.3.0.0/24";
    QTest::newRow("IPv4-mapped") << "::ffff:192.168.1.77" << "192.168.1.77" << "192.168.1.0/24";
    QTest::newRow("IPv6") << "2001:db8:1:2:3:4:5:6" << "2001:db8:1:2:3:4:5:6" << "2001:db8:1:2::/64";
    QTest::newRow("IPv6, same /64") << "2001:db8:1:2:ffff::1" << "2001:db8:1:2:ffff::1" << "2001:db8:1:2::/64";
    QTest::newRow("IPv6, next /64") << "2001:db8:1:3::1" << "2001:db8:1:3::1" << "2001:db8:1:3::/64";
    QTest::newRow("IPv6 with a scope") << "fe80::1%lo" << "fe80::1" << "fe80::/64";
    QTest::newRow("IPv6 loopback") << "::1" << "::1" << "::/64";
}

void PassTest::addressAndNetwork()
{
    QFETCH(QString, from);
    QFETCH(QString, address);
    QFETCH(QString, network);
    const QHostAddress given(from);
    QVERIFY(!given.isNull());
    QCOMPARE(PassphraseGate::AddressOf(given), address);
    QCOMPARE(PassphraseGate::NetworkOf(given), network);
}

void PassTest::ledgerForgetsTheLeastTriedFirst()
{
    constexpr qint64 forget = 1000;
    TryLedger ledger(3, forget);
    const auto tries = [&](const QString &key, int n, qint64 at) {
        for (int i = 0; i < n; ++i)
            ledger.Count(key, at, at);
    };
    tries(QStringLiteral("oft"), 5, 0);
    tries(QStringLiteral("twice"), 2, 10);
    tries(QStringLiteral("once, early"), 1, 20);
    QCOMPARE(ledger.Size(), 3);
    bool inherited = true;
    QCOMPARE(ledger.Of(QStringLiteral("twice"), 30, &inherited).Wrong, 2);
    QVERIFY(!inherited);
    // Full: one not kept counts as the least tried of those kept.
    QCOMPARE(ledger.Of(QStringLiteral("new"), 30, &inherited).Wrong, 1);
    QVERIFY(inherited);
    // A newcomer pushes out the least tried, and goes on from its count.
    tries(QStringLiteral("new"), 1, 30);
    QCOMPARE(ledger.Size(), 3);
    QCOMPARE(ledger.Of(QStringLiteral("new"), 40).Wrong, 2);
    QCOMPARE(ledger.Of(QStringLiteral("oft"), 40).Wrong, 5);
    // Among equals, the longest quiet goes first: "twice" before "new".
    tries(QStringLiteral("flood 0"), 1, 50);
    QCOMPARE(ledger.Of(QStringLiteral("twice"), 60, &inherited).Wrong, 2);
    QVERIFY(inherited);
    QCOMPARE(ledger.Of(QStringLiteral("new"), 60, &inherited).Wrong, 2);
    QVERIFY(!inherited);
    // However many newcomers, no count is seen lower than it was: kept, or
    // pushed out by newcomers that tried as often.
    for (int i = 1; i < 100; ++i) {
        tries(QStringLiteral("flood %1").arg(i), 1, 50 + i);
        QVERIFY(ledger.Of(QStringLiteral("oft"), 200).Wrong >= 5);
        QVERIFY(ledger.Of(QStringLiteral("flood %1").arg(i), 200).Wrong >= 2);
    }

    // Forgotten a while after the last try, or after the last one held
    // back was due, whichever is later.
    TryLedger later(3, forget);
    later.Count(QStringLiteral("soon"), 0, 0);
    later.Count(QStringLiteral("held"), 300, 2000);
    QCOMPARE(later.Of(QStringLiteral("soon"), 999).Wrong, 1);
    QCOMPARE(later.Of(QStringLiteral("soon"), 1000).Wrong, 0);
    QCOMPARE(later.Of(QStringLiteral("held"), 2999).Wrong, 1);
    QCOMPARE(later.Of(QStringLiteral("held"), 3000).Wrong, 0);
    QVERIFY(later.Sweep(2500));
    QCOMPARE(later.Size(), 1);
    QVERIFY(!later.Sweep(3000));
    QCOMPARE(later.Size(), 0);
    // Right after all: the try is taken back, or the key forgotten.
    later.Count(QStringLiteral("net"), 4000, 4000);
    later.Count(QStringLiteral("net"), 4000, 4000);
    later.Uncount(QStringLiteral("net"));
    QCOMPARE(later.Of(QStringLiteral("net"), 4000).Wrong, 1);
    later.Forget(QStringLiteral("net"));
    QCOMPARE(later.Size(), 0);
}

void PassTest::waitAfterWrongTries_data()
{
    QTest::addColumn<int>("wrong");
    QTest::addColumn<int>("free");
    QTest::addColumn<qint64>("waitMs");
    QTest::newRow("free") << 2 << 3 << qint64(0);
    QTest::newRow("first past the free ones") << 3 << 3 << qint64(10000);
    QTest::newRow("then twice") << 4 << 3 << qint64(20000);
    QTest::newRow("and twice again") << 5 << 3 << qint64(40000);
    QTest::newRow("five minutes 20 s") << 8 << 3 << qint64(320000);
    QTest::newRow("at most 10 minutes") << 9 << 3 << qint64(600000);
    QTest::newRow("however many") << 1000000 << 3 << qint64(600000);
    QTest::newRow("none free") << 0 << 0 << qint64(10000);
    QTest::newRow("a network's") << 11 << 10 << qint64(20000);
}

void PassTest::waitAfterWrongTries()
{
    QFETCH(int, wrong);
    QFETCH(int, free);
    QFETCH(qint64, waitMs);
    QCOMPARE(PassphraseGate::WaitAfter(wrong, free), waitMs);
}

void PassTest::legacyWire()
{
    Relay relay(QStringLiteral(BRELVANA_RELAY_EXE), NoPacing() + QStringList{QStringLiteral("--legacy-wire")});
    QVERIFY(relay.Listening());
    TestPeer inside;
    QVERIFY(inside.Connect(relay.port));
    // No line ends in the old format: each message is what one read gives.
    QTRY_VERIFY(inside.Received.contains("greška: ovaj server traži lozinku"));
    // With no line ends, two messages sent in quick succession could arrive as one read, so each
    // step waits for a reply or a log line before the next send.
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
    // A lone newline stands for an empty passphrase. The second case in the loop is a file that
    // does not exist; both must be refused alike.
    f.write("\n");
    f.close();
    for (const QString &file : {empty, dir.filePath(QStringLiteral("nema"))}) {
        QProcess relay;
        relay.start(QStringLiteral(BRELVANA_RELAY_EXE),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--no-announce"),
                     QStringLiteral("--passphrase-file"), file});
        // A relay that accepted the file would go on serving, and this wait would run out and fail
        // the test.
        QVERIFY(relay.waitForFinished(20000));
        QCOMPARE(relay.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(relay.readAllStandardError());
        // The message must name the file, so the expected start is built anew for each case.
        QVERIFY2(said.startsWith(QStringLiteral("brelvana-relay: datoteka s lozinkom „%1“").arg(file)), qPrintable(said));
        QVERIFY(relay.readAllStandardOutput().isEmpty());
    }
}

// The windows need the application object this macro creates. The class with Q_OBJECT is defined
// in this source file, so moc's output has to be included after it.
QTEST_MAIN(PassTest)
#include "tst_pass.moc"
