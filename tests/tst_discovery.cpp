#include "protocol/ChatPort.h"
#include "client/ClientForma.h"
#include "protocol/CodePage.h"
#include "server/ServerForma.h"
#include "client/ServerPins.h"
#include "core/discovery/ServiceAnnouncer.h"
#include "client/TAddressCompleter.h"
#include "toolkit/TApplication.h"
#include "toolkit/TButton.h"
#include "toolkit/TEdit.h"
#include "toolkit/TMemo.h"
#include "core/net/TServerSocket.h"
#include "core/net/TServerWinSocket.h"
#include "core/base/TTimer.h"
#include "tests/TestPeer.h"
#include "client/TrustDialog.h"
#include "tests/TestSupport.h"

#include <QAbstractItemView>
#include <QHostInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

// Discovery runs against a real Avahi daemon in a network namespace of the
// test's own (lo only, a private /run with its own system bus), so no
// multicast leaves the machine. Outside one, the test runs itself again
// inside one; where none can be made it skips.

namespace {

const char *const InsideVariable = "BRELVANA_TEST_NETNS";
QString skipReason;

const QString NotAnnounced = QString::fromUtf8("DNS-SD: server nije objavljen na mreži (avahi-daemon nije pokrenut).");

QString InstanceName()
{
    return ServiceAnnouncer::InstanceName(QHostInfo::localHostName());
}

int Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool DaemonRunning()
{
    return Run(QStringLiteral("avahi-daemon"), {QStringLiteral("-c")}) == 0;
}

// The namespace's own daemon; the parent returns once it runs.
bool StartDaemon()
{
    if (DaemonRunning())
        return true;
    return Run(QStringLiteral("avahi-daemon"), {QStringLiteral("--no-drop-root"), QStringLiteral("--no-chroot"),
                                                QStringLiteral("-D")})
        == 0;
}

bool StopDaemon()
{
    if (!DaemonRunning())
        return true;
    Run(QStringLiteral("avahi-daemon"), {QStringLiteral("-k")});
    return QTest::qWaitFor([] { return !DaemonRunning(); }, 20000);
}

// One service as avahi-browse -p writes it once resolved.
struct Listed
{
    QString name;
    QString address;
    quint16 port = 0;
};

// avahi-browse escapes dots, backslashes and bytes outside printable ASCII
// as \DDD (decimal).
QString Unescape(const QString &field)
{
    QByteArray out;
    const QByteArray in = field.toUtf8();
    for (int i = 0; i < in.size(); ++i) {
        if (in.at(i) == '\\' && i + 3 < in.size() && std::isdigit(uchar(in.at(i + 1)))) {
            out += char(in.mid(i + 1, 3).toInt());
            i += 3;
        } else {
            out += in.at(i);
        }
    }
    return QString::fromUtf8(out);
}

// What the daemon knows of a service type (_brelvana._tcp) right now.
QList<Listed> Browse(const QString &type = QStringLiteral("_brelvana._tcp"))
{
    QProcess browse;
    browse.start(QStringLiteral("avahi-browse"), {QStringLiteral("-rpt"), type});
    if (!browse.waitForFinished(30000))
        return {};
    QList<Listed> found;
    for (const QByteArray &line : browse.readAllStandardOutput().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(u';');
        if (fields.size() < 9 || fields.at(0) != QStringLiteral("="))
            continue;
        found.append({Unescape(fields.at(3)), fields.at(7), quint16(fields.at(8).toUInt())});
    }
    return found;
}

bool BrowseShows(const QString &name, quint16 port)
{
    for (const Listed &listed : Browse()) {
        if (listed.name == name && listed.port == port)
            return true;
    }
    return false;
}

bool BrowseShowsPort(quint16 port)
{
    for (const Listed &listed : Browse()) {
        if (listed.port == port)
            return true;
    }
    return false;
}

// The daemon, with nothing that an earlier case announced still in its
// cache.
bool DaemonWithNothingListed()
{
    return StartDaemon() && QTest::qWaitFor([] { return Browse().isEmpty(); }, 30000);
}

// build/brelvana-relay on a free port.
struct RelayProcess
{
    explicit RelayProcess(QStringList extra = {}, const QString &busAddress = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!busAddress.isEmpty())
            environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { output += process.readAllStandardOutput(); });
        process.start(QStringLiteral(RELAY_EXE), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + extra);
    }
    ~RelayProcess() { Stop(); }
    // The port, from the address line.
    bool Listening()
    {
        return WaitForListeningPort([this] { return output; }, port);
    }
    bool Stop()
    {
        if (process.state() == QProcess::NotRunning)
            return true;
        process.terminate();
        return process.waitForFinished(10000);
    }
    int Count(const QString &line) const
    {
        int n = 0;
        for (const QByteArray &each : output.split('\n'))
            n += QString::fromUtf8(each) == line;
        return n;
    }

    QProcess process;
    QByteArray output;
    quint16 port = 0;
};

QStringList Addresses(const TClientF &form)
{
    QStringList out;
    for (int i = 0; i < form.ServerList->Count(); ++i)
        out << form.ServerList->Address(i);
    out.sort();
    return out;
}

QString Loopback(quint16 port)
{
    return QStringLiteral("127.0.0.1:") + QString::number(port);
}

}

class tst_discovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // No daemon: nothing changes but one line in the log.
    void relayWithoutDaemon_data();
    void relayWithoutDaemon();
    void serverWindowWithoutDaemon();
    void clientWindowWithoutDaemon();

    void relayListed();
    void socketActivatedRelayListed();
    void takenNameGetsAnother();
    void pageListed();
    void serverWindowListed();
    void clientWindowOffersServers();
    void typedAddressIsKept();
    void daemonRestart();
    void announcedFingerprint_data();
    void announcedFingerprint();

private:
    // The client window must find no address remembered by the user.
    TempSettings settings;
    std::optional<ErrorCatcher> errors;
};

void tst_discovery::initTestCase()
{
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    for (const char *tool : {"avahi-daemon", "avahi-browse", "dbus-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (./dev.sh test installs it)").arg(tool)));
    }
}

void tst_discovery::init()
{
    errors.emplace();
}

void tst_discovery::cleanup()
{
    QVERIFY2(errors->Messages.isEmpty(), qPrintable(errors->Messages.join(u'\n')));
    errors.reset();
}

void tst_discovery::relayWithoutDaemon_data()
{
    QTest::addColumn<QString>("busAddress");
    // With a system bus the server waits for a daemon; without one it has
    // nothing to wait on. Both say it once and relay.
    QTest::newRow("bus, no daemon") << QString();
    QTest::newRow("no bus") << QStringLiteral("unix:path=/run/dbus/none");
}

void tst_discovery::relayWithoutDaemon()
{
    QFETCH(QString, busAddress);
    QVERIFY(StopDaemon());
    RelayProcess relay({}, busAddress);
    QVERIFY(relay.Listening());
    QTRY_COMPARE_WITH_TIMEOUT(relay.Count(NotAnnounced), 1, 10000);

    TestPeer a, b;
    QVERIFY(a.Connect(relay.port));
    QVERIFY(b.Connect(relay.port));
    b.Send("zdravo");
    QTRY_VERIFY_WITH_TIMEOUT(a.Received.endsWith(": zdravo\r\n"), 10000);
    // The line is the log's, never relayed.
    QVERIFY(!a.Received.contains("DNS-SD"));
    QVERIFY(!b.Received.contains("DNS-SD"));
    QCOMPARE(relay.Count(NotAnnounced), 1);
    QVERIFY(relay.Stop());
    QCOMPARE(relay.process.exitCode(), 0);
}

void tst_discovery::serverWindowWithoutDaemon()
{
    QVERIFY(StopDaemon());
    TServerF form(OnAnyPort());
    QVERIFY(form.ServerDsk->Active());
    QTRY_COMPARE(MemoLines(form.LogTekst), QStringList{NotAnnounced});

    TestPeer peer;
    QVERIFY(peer.Connect(form.ServerDsk->Socket->LocalPort()));
    QTRY_VERIFY(peer.Received.startsWith("konekcija: "));
    QTRY_COMPARE(form.LogTekst->Lines.Count(), 2);
    QCOMPARE(form.LogTekst->Lines[0], NotAnnounced);
    QVERIFY(form.LogTekst->Lines[1].startsWith(QStringLiteral("konekcija: ")));
    QVERIFY(!peer.Received.contains("DNS-SD"));
}

void tst_discovery::clientWindowWithoutDaemon()
{
    QVERIFY(StopDaemon());
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    TClientF form(0);
    form.show();
    QCOMPARE(form.Edit1->Text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(form.ServerList->Count(), 0);

    form.Edit1->SetText(Loopback(listener.serverPort()));
    QTest::mouseClick(form.KonekcijaButton, Qt::LeftButton);
    QTRY_VERIFY(listener.hasPendingConnections());
    std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
    accepted->write("1: zdravo");
    QTRY_COMPARE(MemoLines(form.LogTekst),
                 (QStringList{QStringLiteral("Povezano sa %1 (nešifrovano).").arg(Loopback(listener.serverPort())),
                              QStringLiteral("1: zdravo")}));
    QCOMPARE(form.ServerList->Count(), 0);
}

void tst_discovery::relayListed()
{
    QVERIFY(DaemonWithNothingListed());
    // Not announced: started first, so it would be listed by the time the
    // other one is.
    RelayProcess quiet({QStringLiteral("--no-announce")});
    QVERIFY(quiet.Listening());
    RelayProcess relay;
    QVERIFY(relay.Listening());

    QTRY_VERIFY_WITH_TIMEOUT(BrowseShows(InstanceName(), relay.port), 30000);
    QVERIFY(!BrowseShowsPort(quiet.port));
    QVERIFY(!relay.output.contains("DNS-SD"));
    QVERIFY(!quiet.output.contains("DNS-SD"));

    // Gone from the network when it stops.
    QVERIFY(relay.Stop());
    QTRY_VERIFY_WITH_TIMEOUT(!BrowseShowsPort(relay.port), 30000);
}

// As the packaged daemon runs: systemd hands it its socket, and it is found
// on the network all the same.
void tst_discovery::socketActivatedRelayListed()
{
    const QString activate = QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate"));
    if (activate.isEmpty())
        QSKIP("systemd-socket-activate is not installed (Debian package systemd)");
    QVERIFY(DaemonWithNothingListed());
    quint16 port = 0;
    {
        // Nothing else listens in this namespace: the port stays free.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::Any, 0));
        port = probe.serverPort();
    }
    QProcess activator;
    activator.setProcessChannelMode(QProcess::ForwardedChannels);
    activator.start(activate, {QStringLiteral("-l"), QString::number(port), QStringLiteral(RELAY_EXE),
                               QStringLiteral("--web-port"), QStringLiteral("0")});
    const auto stop = qScopeGuard([&] {
        activator.terminate();
        activator.waitForFinished(10000);
    });
    // Listening once the activator is; the first connection starts the relay.
    QTRY_VERIFY_WITH_TIMEOUT([port] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(1000);
    }(), 20000);
    TestPeer peer;
    QVERIFY(peer.Connect(port));
    QTRY_VERIFY_WITH_TIMEOUT(peer.Received.contains("konekcija: "), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(BrowseShows(InstanceName(), port), 30000);
}

void tst_discovery::pageListed()
{
    QVERIFY(DaemonWithNothingListed());
    RelayProcess relay({QStringLiteral("--web-port"), QStringLiteral("any")});
    QVERIFY(relay.Listening());
    // The page's port, the kernel's choice, as the log tells it.
    static const QRegularExpression told(QStringLiteral("^Stranica: http://[^:]+:(\\d+)/"),
                                         QRegularExpression::MultilineOption);
    QRegularExpressionMatch match;
    QTRY_VERIFY_WITH_TIMEOUT((match = told.match(QString::fromUtf8(relay.output))).hasMatch(), 20000);
    const quint16 web = quint16(match.captured(1).toUInt());
    // The page under the same name as the chat, for browsers that look.
    const auto pageShown = [&] {
        const QList<Listed> pages = Browse(QStringLiteral("_http._tcp"));
        return std::any_of(pages.cbegin(), pages.cend(),
                           [&](const Listed &l) { return l.name == InstanceName() && l.port == web; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(pageShown(), 30000);
    QVERIFY(BrowseShows(InstanceName(), relay.port));
    QVERIFY(relay.output.contains("Stranica: http://"));
    QVERIFY(relay.Stop());
    QTRY_VERIFY_WITH_TIMEOUT(Browse(QStringLiteral("_http._tcp")).isEmpty(), 30000);
}

void tst_discovery::takenNameGetsAnother()
{
    QVERIFY(DaemonWithNothingListed());
    RelayProcess first;
    QVERIFY(first.Listening());
    QTRY_VERIFY_WITH_TIMEOUT(BrowseShows(InstanceName(), first.port), 30000);
    RelayProcess second;
    QVERIFY(second.Listening());
    QTRY_VERIFY_WITH_TIMEOUT(BrowseShows(InstanceName() + QStringLiteral(" #2"), second.port), 30000);
    QVERIFY(BrowseShows(InstanceName(), first.port));
}

void tst_discovery::serverWindowListed()
{
    QVERIFY(DaemonWithNothingListed());
    TServerF form(OnAnyPort());
    // The address label is not what this is about, and a window that lives
    // through several of its lookups shows a leak inside Qt 6.4's
    // QHostInfo::lookupHost to the leak checker.
    form.Timer1->SetEnabled(false);
    QVERIFY(form.Announcer);
    QSignalSpy announced(form.Announcer, &ServiceAnnouncer::Announced);
    const quint16 port = form.ServerDsk->Socket->LocalPort();
    QTRY_VERIFY_WITH_TIMEOUT(BrowseShows(InstanceName(), port), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(announced.count(), 1, 10000);
    QCOMPARE(announced.at(0).at(0).toString(), InstanceName());
    // Announced, so the log is the relay's alone.
    QCOMPARE(form.LogTekst->Lines.Count(), 0);
}

void tst_discovery::clientWindowOffersServers()
{
    QVERIFY(DaemonWithNothingListed());
    TClientF form(0);
    form.show();
    RelayProcess a;
    QVERIFY(a.Listening());

    // The only server fills the field, and it is an address that connects.
    QTRY_COMPARE_WITH_TIMEOUT(Addresses(form), QStringList{Loopback(a.port)}, 30000);
    QCOMPARE(form.ServerList->Name(0), InstanceName());
    QCOMPARE(form.Edit1->Text(), Loopback(a.port));
    QTest::mouseClick(form.KonekcijaButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(a.output.contains("konekcija: "), 10000);
    QTest::mouseClick(form.KonekcijaButton, Qt::LeftButton);

    // Two servers: both offered, the field keeps what it had.
    RelayProcess b;
    QVERIFY(b.Listening());
    QStringList both{Loopback(a.port), Loopback(b.port)};
    both.sort();
    QTRY_COMPARE_WITH_TIMEOUT(Addresses(form), both, 30000);
    QCOMPARE(form.Edit1->Text(), Loopback(a.port));
    // Down opens the whole list, each entry with its name.
    form.Edit1->setFocus();
    QTest::keyClick(form.Edit1, Qt::Key_Down);
    QTRY_VERIFY(form.ServerList->popup()->isVisible());
    QCOMPARE(form.ServerList->completionModel()->rowCount(), 2);
    const QString shown = form.ServerList->completionModel()->index(0, 0).data().toString();
    QVERIFY2(shown.contains(InstanceName()), qPrintable(shown));
    QTest::keyClick(form.ServerList->popup(), Qt::Key_Escape);

    // A server that stops leaves the list; the one left fills the field.
    QVERIFY(a.Stop());
    QTRY_COMPARE_WITH_TIMEOUT(Addresses(form), QStringList{Loopback(b.port)}, 30000);
    QCOMPARE(form.Edit1->Text(), Loopback(b.port));
}

void tst_discovery::typedAddressIsKept()
{
    QVERIFY(DaemonWithNothingListed());
    TClientF form(0);
    form.show();
    form.Edit1->selectAll();
    QTest::keyClicks(form.Edit1, QStringLiteral("10.1.2.3"));
    QCOMPARE(form.Edit1->Text(), QStringLiteral("10.1.2.3"));

    RelayProcess relay;
    QVERIFY(relay.Listening());
    QTRY_COMPARE_WITH_TIMEOUT(Addresses(form), QStringList{Loopback(relay.port)}, 30000);
    QCOMPARE(form.Edit1->Text(), QStringLiteral("10.1.2.3"));
}

void tst_discovery::daemonRestart()
{
    QVERIFY(DaemonWithNothingListed());
    RelayProcess relay;
    QVERIFY(relay.Listening());
    TClientF form(0);
    QTRY_VERIFY_WITH_TIMEOUT(BrowseShows(InstanceName(), relay.port), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(Addresses(form), QStringList{Loopback(relay.port)}, 30000);

    // With the daemon gone, nothing is found; with it back, the server is
    // announced and found again by the clients and relay that waited.
    QVERIFY(StopDaemon());
    QTRY_COMPARE_WITH_TIMEOUT(form.ServerList->Count(), 0, 30000);
    QVERIFY(StartDaemon());
    QTRY_VERIFY_WITH_TIMEOUT(BrowseShows(InstanceName(), relay.port), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(Addresses(form), QStringList{Loopback(relay.port)}, 30000);
    // Announced before the restart: nothing said about it in the log.
    QVERIFY(!relay.output.contains("DNS-SD"));
}

void tst_discovery::announcedFingerprint_data()
{
    QTest::addColumn<bool>("matching");
    QTest::newRow("the relay's own") << true;
    QTest::newRow("another one") << false;
}

// A server announced with its TLS port and fingerprint: the window goes to
// that port, and trusts the certificate without asking when it is the one
// announced; one that is not is refused.
void tst_discovery::announcedFingerprint()
{
    QFETCH(bool, matching);
    QVERIFY(DaemonWithNothingListed());
    QSettings(QStringLiteral("Brelvana"), QStringLiteral("brelvana")).remove(QStringLiteral("otisci"));
    // The relay makes its certificate in a folder of the test's.
    QTemporaryDir state;
    const QByteArray stateBefore = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    const auto restore = qScopeGuard([&] {
        if (stateBefore.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", stateBefore);
    });
    quint16 tls = 0;
    {
        QTcpServer free;
        QVERIFY(free.listen(QHostAddress::Any, 0));
        tls = free.serverPort();
    }
    RelayProcess relay(QStringList{"--tls-port", QString::number(tls)}
                       + (matching ? QStringList{} : QStringList{"--no-announce"}));
    QVERIFY(relay.Listening());
    static const QRegularExpression logged(QStringLiteral("^TLS: port \\d+, otisak SHA-256 ([0-9A-F:]+)$"),
                                           QRegularExpression::MultilineOption);
    QRegularExpressionMatch match;
    QTRY_VERIFY_WITH_TIMEOUT((match = logged.match(QString::fromUtf8(relay.output))).hasMatch(), 20000);
    const QString fingerprint = match.captured(1);
    // Another fingerprint announced for it, as a stranger on the network
    // could.
    QString announced = fingerprint;
    announced.replace(0, 2, fingerprint.startsWith(QStringLiteral("00")) ? QStringLiteral("11") : QStringLiteral("00"));
    QProcess publish;
    if (!matching) {
        publish.start(QStringLiteral("avahi-publish"),
                      {"-s", InstanceName(), "_brelvana._tcp", QString::number(relay.port),
                       "tls=" + QString::number(tls), "fp=" + announced});
    }
    const auto stopPublishing = qScopeGuard([&] {
        publish.terminate();
        publish.waitForFinished(10000);
    });
    // Its own TLS port is not the relay's: only the announcement tells.
    TClientF form(0);
    form.show();
    QTRY_COMPARE_WITH_TIMEOUT(Addresses(form), QStringList{Loopback(relay.port)}, 30000);
    QTest::mouseClick(form.KonekcijaButton, Qt::LeftButton);
    const QString key = ServerPins::Key(QStringLiteral("127.0.0.1"), tls);
    if (matching) {
        const QString connected =
            QStringLiteral("Povezano sa 127.0.0.1:%1 (šifrovano, otisak %2).").arg(tls).arg(fingerprint);
        QTRY_VERIFY_WITH_TIMEOUT(MemoLines(form.LogTekst).contains(connected), 20000);
        QVERIFY(!form.TrustQuestion->Asking());
        QCOMPARE(ServerPins::Fingerprint(key), fingerprint);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(errors->Messages.size(), 1, 20000);
    const QString refused = errors->Messages.takeFirst();
    QVERIFY2(refused.contains(fingerprint) && refused.contains(announced), qPrintable(refused));
    QVERIFY(!form.TrustQuestion->Asking());
    QVERIFY(ServerPins::Fingerprint(key).isEmpty());
    QVERIFY(!relay.output.contains("ime: "));
}

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet(InsideVariable)) {
        if (geteuid() != 0)
            skipReason = QStringLiteral("needs root to make a network namespace of its own");
        else if (std::system("unshare --net --mount --pid --fork true >/dev/null 2>&1") != 0)
            skipReason = QStringLiteral("no network namespace can be made here (unshare --net --mount failed)");
        else {
            // Again, inside a namespace of its own; the daemons end with it.
            // Its own /proc, for the process numbers of its own (the leak
            // checker reads them).
            setenv(InsideVariable, "1", 1);
            std::vector<char *> arguments = {const_cast<char *>("unshare"), const_cast<char *>("--net"),
                                             const_cast<char *>("--mount"), const_cast<char *>("--pid"),
                                             const_cast<char *>("--fork"), const_cast<char *>("--mount-proc"),
                                             const_cast<char *>("--kill-child"),
                                             const_cast<char *>("sh"), const_cast<char *>(NETNS_SCRIPT)};
            char self[4096];
            const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
            if (length > 0) {
                self[length] = 0;
                arguments.push_back(self);
                for (int i = 1; i < argc; ++i)
                    arguments.push_back(argv[i]);
                arguments.push_back(nullptr);
                execvp("unshare", arguments.data());
            }
            skipReason = QStringLiteral("could not run itself under unshare");
        }
    }
    QApplication app(argc, argv);
    tst_discovery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_discovery.moc"
