#include "client/ChatSettings.h"
#include "client/ClientForma.h"
#include "client/ServerPins.h"
#include "toolkit/TButton.h"
#include "core/net/TClientSocket.h"
#include "core/net/TCustomWinSocket.h"
#include "toolkit/TEdit.h"
#include "toolkit/TLabel.h"
#include "toolkit/TMemo.h"
#include "toolkit/TListBox.h"
#include "tests/TestPeer.h"
#include "core/base/TTimer.h"
#include "tests/TestSupport.h"
#include "client/TrustDialog.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The real relay, its certificate made by itself in a state folder of the
// test's: the same folder, the same certificate after a restart.
struct Relay
{
    ~Relay() { Stop(); }

    // plainPort 0: any; tlsPort 0: no TLS. A restart on the ports it had.
    bool Start(const QString &stateFolder, quint16 plainPort, quint16 tlsPort)
    {
        return start(stateFolder, plainPort, QString::number(tlsPort));
    }
    // On a TLS port of the kernel's choice, read back from the log.
    bool StartAnywhere(const QString &stateFolder) { return start(stateFolder, 0, QStringLiteral("any")); }
    bool start(const QString &stateFolder, quint16 plainPort, const QString &tlsPort)
    {
        out.clear();
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), stateFolder);
        env.remove(QStringLiteral("STATE_DIRECTORY"));
        process->setProcessEnvironment(env);
        QObject::connect(process.get(), &QProcess::readyRead, process.get(),
                         [this] { out += process->readAll(); });
        process->start(QStringLiteral(BRELVANA_RELAY_EXE),
                       QStringList{"--port", QString::number(plainPort), "--tls-port", tlsPort,
                                   "--web-port", "0", "--web-tls-port", "0", "--no-announce", "--no-history"}
                           + Arguments);
        if (!WaitForListeningPort([this] { return out; }, port))
            return false;
        fingerprint.clear();
        if (tlsPort == QStringLiteral("0"))
            return true;
        static const QRegularExpression tls(QStringLiteral("^TLS: port (\\d+), otisak SHA-256 ([0-9A-F:]+)$"),
                                            QRegularExpression::MultilineOption);
        QRegularExpressionMatch match;
        if (!QTest::qWaitFor([&] { return (match = tls.match(QString::fromUtf8(out))).hasMatch(); }, 20000))
            return false;
        this->tlsPort = quint16(match.captured(1).toUInt());
        fingerprint = match.captured(2);
        return tlsPort == QStringLiteral("any") || QString::number(this->tlsPort) == tlsPort;
    }
    void Stop()
    {
        if (!process)
            return;
        process->terminate();
        process->waitForFinished(20000);
        process.reset();
    }
    QString Output() const { return QString::fromUtf8(out); }

    // More options, for the next start.
    QStringList Arguments;
    std::unique_ptr<QProcess> process;
    QByteArray out;
    quint16 port = 0;
    quint16 tlsPort = 0;
    QString fingerprint;
};

// A client window on 127.0.0.1, with the TLS port given.
struct Window
{
    Window(quint16 port, quint16 tlsPort) : form(std::make_unique<TClientF>(port, tlsPort))
    {
        form->show();
        form->Edit1->SetText(QStringLiteral("127.0.0.1"));
    }
    void Click() { QTest::mouseClick(form->KonekcijaButton, Qt::LeftButton); }
    QStringList Log() const { return MemoLines(form->LogTekst); }
    // How many lines of the log contain the text.
    int Count(const QString &text) const
    {
        const QStringList lines = Log();
        return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.contains(text); }));
    }
    bool Up() const { return form->ClientSocket1->Socket.Connection()->Connected() && !form->ClientSocket1->Asking(); }
    std::unique_ptr<TClientF> form;
};

// The question, its lines joined.
QString Asked(const Window &w)
{
    return w.form->TrustQuestion->Text().remove(u'\n');
}

QString Encrypted(const Relay &relay)
{
    return QStringLiteral("Povezano sa 127.0.0.1:%1 (šifrovano, otisak %2).").arg(relay.tlsPort).arg(relay.fingerprint);
}

QString Pin(const Relay &relay)
{
    return ServerPins::Fingerprint(ServerPins::Key(QStringLiteral("127.0.0.1"), relay.tlsPort));
}

// The TLS port recorded for the relay's plain address, 0 for none.
quint16 PinnedTlsPort(const Relay &relay)
{
    return ServerPins::TlsPort(ServerPins::Key(QStringLiteral("127.0.0.1"), relay.port));
}

const QString Announced = QStringLiteral("Brelvana na test");

// What DNS-SD would tell the window of a server on 127.0.0.1: its plain
// port, its TLS port (tls=) and, unless empty, its fingerprint (fp=).
void Announce(Window &w, quint16 port, quint16 tlsPort, const QString &fingerprint = QString())
{
    w.form->ServerBrowserFound(Announced, QStringLiteral("127.0.0.1"), port, fingerprint, tlsPort);
}

}

class tst_pin : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        settings.emplace();
        catcher.emplace();
        QSettings(QStringLiteral("Brelvana"), QStringLiteral("brelvana")).clear();
        ChatSettings::SetName(QStringLiteral("Tester"));
    }
    void cleanup()
    {
        catcher.reset();
        settings.reset();
    }

    void firstContactAskedThenPinned();
    void refusedAnswerConnectsNothing_data();
    void refusedAnswerConnectsNothing();
    void serverGoneWhileAsking();
    void changedServerRefused_data();
    void changedServerRefused();
    void plainServerMarked_data();
    void plainServerMarked();
    void tlsOnlyServerFoundThroughItsRefusal();
    void typedAddressReachesThatServer_data();
    void typedAddressReachesThatServer();

private:
    // Connects to the relay, answering its question with "Veruj serveru".
    static bool ConnectTrusting(Window &w, const Relay &relay);

    std::optional<TempSettings> settings;
    std::optional<ErrorCatcher> catcher;
    QStringList &errors() { return catcher->Messages; }
};

bool tst_pin::ConnectTrusting(Window &w, const Relay &relay)
{
    w.Click();
    if (!QTest::qWaitFor([&] { return w.form->TrustQuestion->Asking(); }, 20000))
        return false;
    w.form->TrustQuestion->TrustButton->click();
    return QTest::qWaitFor([&] { return w.Count(Encrypted(relay)) == 1; }, 20000);
}

// The first time, the window shows the fingerprint and waits, reading
// nothing and sending nothing, until the question is answered; trusted, the
// server is pinned, chats encrypted, and is never asked about again: not
// on a reconnect by the button, nor on the window's own after a restart.
void tst_pin::firstContactAskedThenPinned()
{
    QTemporaryDir state;
    Relay relay;
    QVERIFY(relay.StartAnywhere(state.path()));
    // The fingerprint the relay logs is OpenSSL's own.
    if (const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl")); !openssl.isEmpty()) {
        QProcess x509;
        x509.start(openssl, {"x509", "-noout", "-fingerprint", "-sha256", "-in",
                             state.filePath(QStringLiteral("brelvana/tls-cert.pem"))});
        QVERIFY(x509.waitForFinished(20000));
        QCOMPARE(QString::fromLatin1(x509.readAllStandardOutput()).trimmed().section(u'=', 1), relay.fingerprint);
    }
    Window w(relay.port, relay.tlsPort);
    // Announced with its TLS port but no fingerprint: nobody vouches for it.
    Announce(w, relay.port, relay.tlsPort);
    w.Click();
    QTRY_VERIFY_WITH_TIMEOUT(w.form->TrustQuestion->Asking(), 20000);
    // The fingerprint is shown in lines of 16 bytes.
    QVERIFY2(Asked(w).contains(relay.fingerprint), qPrintable(w.form->TrustQuestion->Text()));
    QVERIFY(w.form->TrustQuestion->Text().contains(QStringLiteral("127.0.0.1:%1").arg(relay.tlsPort)));
    // The relay has greeted it by now; the window has taken none of it.
    QTRY_VERIFY(relay.Output().contains(QStringLiteral("konekcija: ")));
    QCOMPARE(w.form->ClientSocket1->Socket.Connection()->BytesReceived(), 0);
    QVERIFY(w.Log().isEmpty());
    QVERIFY(!relay.Output().contains(QStringLiteral("ime: ")));
    QVERIFY(Pin(relay).isEmpty());

    w.form->TrustQuestion->TrustButton->click();
    QTRY_COMPARE(w.Count(Encrypted(relay)), 1);
    QCOMPARE(w.form->SecurityLabel->Caption(), QStringLiteral("šifrovano"));
    QVERIFY(w.form->SecurityLabel->toolTip().contains(relay.fingerprint));
    QCOMPARE(Pin(relay), relay.fingerprint);
    // Chat goes both ways over it.
    QTRY_COMPARE(w.form->PresentList->Items(), QStringList{"Tester"});
    w.form->Unos->SetText(QStringLiteral("zdravo šifrovano"));
    QTest::keyClick(w.form->Unos, Qt::Key_Return);
    QTRY_COMPARE(w.Count(QStringLiteral("Tester: zdravo šifrovano")), 1);

    // Off and on with the button: no question.
    w.Click();
    QTRY_VERIFY(!w.form->ClientSocket1->Active());
    w.Click();
    QTRY_COMPARE(w.Count(Encrypted(relay)), 2);
    QVERIFY(!w.form->TrustQuestion->Asking());

    // The relay restarted with its certificate: the window is back by
    // itself, asking nothing.
    const quint16 port = relay.port, tlsPort = relay.tlsPort;
    relay.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(w.Count(QStringLiteral("Novi pokušaj")), 1, 20000);
    QVERIFY(relay.Start(state.path(), port, tlsPort));
    QTRY_COMPARE_WITH_TIMEOUT(w.Count(Encrypted(relay)), 3, 30000);
    QVERIFY(!w.form->TrustQuestion->Asking());

    // The pin ties the address typed to that TLS port: a new window, with
    // nothing announced, goes there, asking nothing.
    QCOMPARE(PinnedTlsPort(relay), relay.tlsPort);
    Window again(relay.port, relay.tlsPort);
    again.Click();
    QTRY_COMPARE_WITH_TIMEOUT(again.Count(Encrypted(relay)), 1, 20000);
    QVERIFY(!again.form->TrustQuestion->Asking());
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join(u'\n')));
}

void tst_pin::refusedAnswerConnectsNothing_data()
{
    QTest::addColumn<int>("key");
    // 0: a click on "Odbij".
    QTest::newRow("Odbij") << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

// "Odbij", and Enter or Escape in the question, close the connection:
// nothing pinned, nothing sent, no retry.
void tst_pin::refusedAnswerConnectsNothing()
{
    QFETCH(int, key);
    QTemporaryDir state;
    Relay relay;
    QVERIFY(relay.StartAnywhere(state.path()));
    // Another server pinned before is no reason to trust this one.
    ServerPins::Pin(ServerPins::Key(QStringLiteral("127.0.0.1"), quint16(relay.tlsPort + 1)), relay.fingerprint);
    Window w(relay.port, relay.tlsPort);
    Announce(w, relay.port, relay.tlsPort);
    w.Click();
    QTRY_VERIFY_WITH_TIMEOUT(w.form->TrustQuestion->Asking(), 20000);
    if (key == 0)
        w.form->TrustQuestion->RefuseButton->click();
    else
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.form->TrustQuestion, Qt::Key(key));
    QTRY_VERIFY(!w.form->ClientSocket1->Active());
    QCOMPARE(w.Log(), QStringList{QStringLiteral("Otisak servera 127.0.0.1:%1 nije prihvaćen; veza nije "
                                                 "uspostavljena.").arg(relay.tlsPort)});
    QVERIFY(Pin(relay).isEmpty());
    QCOMPARE(PinnedTlsPort(relay), 0);
    QVERIFY(!w.form->Session->Reconnect->Enabled());
    QTRY_VERIFY(relay.Output().contains(QStringLiteral("dekonekcija: ")));
    QVERIFY(!relay.Output().contains(QStringLiteral("ime: ")));
    QCOMPARE(w.form->SecurityLabel->Caption(), QString());
    QVERIFY(errors().isEmpty());
}

// The server leaves before the question is answered: the question goes,
// the failed connect is told as any other, and nothing is pinned.
void tst_pin::serverGoneWhileAsking()
{
    QTemporaryDir state;
    Relay relay;
    QVERIFY(relay.StartAnywhere(state.path()));
    Window w(relay.port, relay.tlsPort);
    Announce(w, relay.port, relay.tlsPort);
    w.Click();
    QTRY_VERIFY_WITH_TIMEOUT(w.form->TrustQuestion->Asking(), 20000);
    relay.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->TrustQuestion->Asking(), 20000);
    QTRY_COMPARE(errors().size(), 1);
    QVERIFY2(errors().first().contains(QStringLiteral("zatvorio vezu")), qPrintable(errors().first()));
    QVERIFY(!w.form->ClientSocket1->Active());
    QVERIFY(Pin(relay).isEmpty());
    QVERIFY(w.Log().isEmpty());
}

void tst_pin::changedServerRefused_data()
{
    QTest::addColumn<bool>("newCertificate");
    // What the refusal says, beside the file where the pin is kept.
    QTest::addColumn<QString>("says");
    QTest::newRow("new certificate") << true << QStringLiteral("pokazuje drugi sertifikat nego ranije");
    QTest::newRow("no TLS any more") << false << QStringLiteral("ranije imao šifrovanu vezu");
}

// A pinned server that comes back with another certificate, or with no
// TLS, is refused: by the window's own reconnect in its log (no question,
// no plain connection), and on a click in a box, naming both fingerprints
// and where the pin is to be removed. Removed, the server is asked about
// again (its address still leads to its TLS port), or connected plainly
// when it has no TLS.
void tst_pin::changedServerRefused()
{
    QFETCH(bool, newCertificate);
    QFETCH(QString, says);
    QTemporaryDir state, otherState;
    Relay relay;
    QVERIFY(relay.StartAnywhere(state.path()));
    const QString pinned = relay.fingerprint;
    const quint16 port = relay.port, tlsPort = relay.tlsPort;
    Window w(port, tlsPort);
    Announce(w, port, tlsPort);
    QVERIFY(ConnectTrusting(w, relay));
    // From now on the pin made through its address is all that says it
    // offers TLS.
    w.form->ServerBrowserLost(Announced);

    relay.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(w.Count(QStringLiteral("Novi pokušaj")), 1, 20000);
    // Attempts while no relay runs are refused too: only one made after
    // it has started counts.
    QVERIFY(relay.Start(otherState.path(), port, newCertificate ? tlsPort : 0));
    const int started = w.Count(says);
    QTRY_VERIFY_WITH_TIMEOUT(w.Count(says) > started, 30000);
    const QString refused = w.Log().filter(says).last();
    QVERIFY2(refused.contains(pinned), qPrintable(refused));
    if (newCertificate) {
        QVERIFY(relay.fingerprint != pinned);
        QVERIFY2(refused.contains(relay.fingerprint), qPrintable(refused));
    }
    QVERIFY2(refused.contains(ServerPins::File()), qPrintable(refused));
    QVERIFY(!w.form->TrustQuestion->Asking());
    QVERIFY(!w.Up());
    QVERIFY(errors().isEmpty());
    // Nothing of the window's reached the room: no name, and with no TLS
    // not even a plain connection.
    QVERIFY(!relay.Output().contains(QStringLiteral("ime: ")));
    if (!newCertificate)
        QVERIFY2(!relay.Output().contains(QStringLiteral("konekcija: ")), qPrintable(relay.Output()));
    // The pin stays until the user removes it.
    QCOMPARE(ServerPins::Fingerprint(ServerPins::Key(QStringLiteral("127.0.0.1"), tlsPort)), pinned);

    // A click: the same, in a box.
    w.Click();
    QTRY_COMPARE_WITH_TIMEOUT(errors().size(), 1, 20000);
    QVERIFY2(errors().first().contains(says) && errors().first().contains(pinned), qPrintable(errors().first()));
    QVERIFY(!w.Up());

    // The user removes the pin by hand, as the box says: a server with TLS
    // is asked about, one without is connected plainly.
    const QString line = ServerPins::FileLine(ServerPins::Key(QStringLiteral("127.0.0.1"), tlsPort));
    QVERIFY2(errors().first().contains(QStringLiteral("„%1“").arg(line)), qPrintable(errors().first()));
    QFile file(ServerPins::File());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList kept;
    int removed = 0;
    for (const QString &l : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (l.startsWith(line))
            ++removed;
        else
            kept.append(l);
    }
    file.close();
    QCOMPARE(removed, 1);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(kept.join(u'\n').toUtf8());
    file.close();
    QVERIFY(ServerPins::Fingerprint(ServerPins::Key(QStringLiteral("127.0.0.1"), tlsPort)).isEmpty());
    w.Click();
    if (newCertificate) {
        QTRY_VERIFY_WITH_TIMEOUT(w.form->TrustQuestion->Asking(), 20000);
        QVERIFY(Asked(w).contains(relay.fingerprint));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(w.Count(QStringLiteral("Povezano sa 127.0.0.1:%1 (nešifrovano).").arg(port)), 1,
                                  20000);
    }
}

void tst_pin::plainServerMarked_data()
{
    // What answers on the TLS port.
    QTest::addColumn<QString>("tlsPort");
    QTest::newRow("nothing") << QStringLiteral("refusing");
    QTest::newRow("a port that says nothing") << QStringLiteral("silent");
    QTest::newRow("a plain server") << QStringLiteral("plain");
}

// A server announced with a TLS port where nothing speaks TLS, and never
// pinned, is connected plainly, marked as such; nothing is pinned.
void tst_pin::plainServerMarked()
{
    QFETCH(QString, tlsPort);
    QTemporaryDir state;
    Relay relay;
    QVERIFY(relay.Start(state.path(), 0, 0));
    RefusingPort refusing;
    QTcpServer listener;
    quint16 tls = refusing.port;
    if (tlsPort != QStringLiteral("refusing")) {
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        tls = listener.serverPort();
    }
    if (tlsPort == QStringLiteral("plain")) {
        // Greets as a plain relay does, at once.
        connect(&listener, &QTcpServer::newConnection, &listener, [&listener] {
            while (QTcpSocket *s = listener.nextPendingConnection())
                s->write("konekcija: 5\r\nprisutni: 5\r\n");
        });
    }
    Window w(relay.port, tls);
    Announce(w, relay.port, tls);
    w.Click();
    const QString connected = QStringLiteral("Povezano sa 127.0.0.1:%1 (nešifrovano).").arg(relay.port);
    QTRY_COMPARE_WITH_TIMEOUT(w.Count(connected), 1, 20000);
    QCOMPARE(w.Log().first(), connected);
    QCOMPARE(w.form->SecurityLabel->Caption(), QStringLiteral("nešifrovano"));
    QVERIFY(!w.form->TrustQuestion->Asking());
    QVERIFY(ServerPins::Fingerprint(ServerPins::Key(QStringLiteral("127.0.0.1"), tls)).isEmpty());
    QCOMPARE(PinnedTlsPort(relay), 0);
    QTRY_COMPARE(w.form->PresentList->Items(), QStringList{"Tester"});
    w.Click();
    QTRY_COMPARE(w.form->SecurityLabel->Caption(), QString());
    QVERIFY(errors().isEmpty());
}

// A server that takes only TLS, on a port the window does not know: its
// plain port's refusal names the TLS port, and the window's next try goes
// there (asking about the certificate, as for any new server).
void tst_pin::tlsOnlyServerFoundThroughItsRefusal()
{
    QTemporaryDir state;
    Relay relay;
    relay.Arguments = {QStringLiteral("--require-tls")};
    QVERIFY(relay.StartAnywhere(state.path()));
    Window w(relay.port, NoTlsPort());
    w.Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.Count(QStringLiteral("(nešifrovano).")), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(w.form->TrustQuestion->Asking(), 30000);
    QVERIFY2(w.form->TrustQuestion->Text().contains(QStringLiteral("127.0.0.1:%1").arg(relay.tlsPort)),
             qPrintable(w.form->TrustQuestion->Text()));
    w.form->TrustQuestion->TrustButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.Count(Encrypted(relay)), 1, 20000);
    QTRY_COMPARE(w.form->PresentList->Items(), QStringList{"Tester"});
}

void tst_pin::typedAddressReachesThatServer_data()
{
    // What the window knows besides its own ports, which are the first
    // relay's (plain and TLS), unless noPort.
    QTest::addColumn<QString>("known");
    // The second's address typed without its port, which is the window's
    // plain port; its TLS port stays the first's.
    QTest::addColumn<bool>("noPort");
    // The second takes only TLS.
    QTest::addColumn<bool>("requireTls");
    // Reached over the second's TLS port, and asked about first.
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("asked");
    QTest::newRow("nothing") << "nothing" << false << false << false << false;
    QTest::newRow("nothing, no port typed") << "nothing" << true << false << false << false;
    QTest::newRow("the first pinned through its address")
        << "first pinned" << false << false << false << false;
    QTest::newRow("the first's TLS port pinned, no address")
        << "first's TLS port pinned" << true << false << false << false;
    QTest::newRow("the first announced") << "first announced" << false << false << false << false;
    QTest::newRow("the second announced") << "second announced" << false << false << true << false;
    QTest::newRow("the second announced, no fingerprint")
        << "second announced, no fingerprint" << false << false << true << true;
    QTest::newRow("the second pinned through its address") << "second pinned" << false << false << true << false;
    QTest::newRow("the second takes only TLS") << "nothing" << false << true << true << true;
    QTest::newRow("the second takes only TLS, no port typed") << "nothing" << true << true << true << true;
}

// Two relays side by side, the window started with the first one's ports
// and asked for the second's address: it reaches the second, over TLS
// only where the second said it offers it, and the log and the mark name
// the address reached. Nothing reaches the first.
void tst_pin::typedAddressReachesThatServer()
{
    QFETCH(QString, known);
    QFETCH(bool, noPort);
    QFETCH(bool, requireTls);
    QFETCH(bool, encrypted);
    QFETCH(bool, asked);
    QTemporaryDir firstState, secondState;
    Relay first, second;
    if (requireTls)
        second.Arguments = {QStringLiteral("--require-tls")};
    QVERIFY(first.StartAnywhere(firstState.path()));
    QVERIFY(second.StartAnywhere(secondState.path()));
    const QString local = QStringLiteral("127.0.0.1");
    if (known == QStringLiteral("first pinned") || known == QStringLiteral("first's TLS port pinned"))
        ServerPins::Pin(ServerPins::Key(local, first.tlsPort), first.fingerprint);
    if (known == QStringLiteral("first pinned"))
        ServerPins::SetTlsPort(ServerPins::Key(local, first.port), first.tlsPort);
    if (known == QStringLiteral("second pinned")) {
        ServerPins::Pin(ServerPins::Key(local, second.tlsPort), second.fingerprint);
        ServerPins::SetTlsPort(ServerPins::Key(local, second.port), second.tlsPort);
    }

    Window w(noPort ? second.port : first.port, first.tlsPort);
    if (known == QStringLiteral("first announced"))
        Announce(w, first.port, first.tlsPort, first.fingerprint);
    if (known == QStringLiteral("second announced"))
        Announce(w, second.port, second.tlsPort, second.fingerprint);
    if (known == QStringLiteral("second announced, no fingerprint"))
        Announce(w, second.port, second.tlsPort);
    w.form->Edit1->SetText(noPort ? local : QStringLiteral("127.0.0.1:%1").arg(second.port));
    w.Click();
    if (asked) {
        QTRY_VERIFY_WITH_TIMEOUT(w.form->TrustQuestion->Asking(), 30000);
        QVERIFY2(Asked(w).contains(second.fingerprint), qPrintable(w.form->TrustQuestion->Text()));
        QVERIFY(w.form->TrustQuestion->Text().contains(QStringLiteral("127.0.0.1:%1").arg(second.tlsPort)));
        w.form->TrustQuestion->TrustButton->click();
    }
    const QString plain = QStringLiteral("Povezano sa 127.0.0.1:%1 (nešifrovano).").arg(second.port);
    const QString reached = encrypted ? Encrypted(second) : plain;
    QTRY_COMPARE_WITH_TIMEOUT(w.Count(reached), 1, 30000);
    QTRY_COMPARE(w.form->PresentList->Items(), QStringList{"Tester"});
    QCOMPARE(w.Count(QStringLiteral("Povezano sa ")), w.Count(plain) + w.Count(Encrypted(second)));
    QCOMPARE(w.form->SecurityLabel->Caption(), encrypted ? QStringLiteral("šifrovano") : QStringLiteral("nešifrovano"));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(encrypted ? second.tlsPort : second.port);
    QVERIFY2(w.form->SecurityLabel->toolTip().contains(address), qPrintable(w.form->SecurityLabel->toolTip()));
    QVERIFY2(w.Log().filter(QStringLiteral("Povezano sa ")).last() == reached, qPrintable(w.Log().join(u'\n')));
    // The second greeted it and took its name; the first never saw it.
    QTRY_VERIFY(second.Output().contains(QStringLiteral("ime: ")));
    QVERIFY2(!first.Output().contains(QStringLiteral("konekcija: ")), qPrintable(first.Output()));
    QVERIFY(!w.form->TrustQuestion->Asking());
    // A TLS server reached through the address is tied to it; none other.
    QCOMPARE(ServerPins::TlsPort(ServerPins::Key(local, second.port)), encrypted ? second.tlsPort : quint16(0));
    QCOMPARE(Pin(second), encrypted ? second.fingerprint : QString());
    QVERIFY2(errors().isEmpty(), qPrintable(errors().join(u'\n')));
}

QTEST_MAIN(tst_pin)
#include "tst_pin.moc"
