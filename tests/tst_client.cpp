#include "ChatPort.h"
#include "ClientForma.h"
#include "CodePage.h"
#include "ServerForma.h"
#include "TApplication.h"
#include "TButton.h"
#include "TClientSocket.h"
#include "TCustomWinSocket.h"
#include "TEdit.h"
#include "TLabel.h"
#include "TMemo.h"
#include "TServerSocket.h"
#include "TServerWinSocket.h"
#include "TTimer.h"
#include "TestPeer.h"
#include "TestSupport.h"

#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// A client window and a plain TCP server as its peer.
struct Fixture
{
    Fixture()
    {
        peer.listen(QHostAddress::LocalHost, 0);
        ChatPort::Set(peer.serverPort());
        form = std::make_unique<TClientF>();
        form->show();
    }
    // Clicks "Konekcija" and waits until the peer has the connection.
    bool Connect()
    {
        QTest::mouseClick(form->KonekcijaButton, Qt::LeftButton);
        if (!QTest::qWaitFor([this] { return peer.hasPendingConnections(); }, 10000))
            return false;
        remote.reset(peer.nextPendingConnection());
        return QTest::qWaitFor([this] { return form->ClientSocket1->Socket.Connection()->Connected(); }, 10000);
    }
    QByteArray ReadRemote()
    {
        return remote->readAll();
    }
    // The log's line for a connection to the peer.
    QString Connected() const { return QStringLiteral("Povezano sa 127.0.0.1:%1.").arg(peer.serverPort()); }
    QString Ended() const { return QStringLiteral("Veza sa 127.0.0.1:%1 je prekinuta").arg(peer.serverPort()); }
    QTcpServer peer;
    std::unique_ptr<QTcpSocket> remote;
    std::unique_ptr<TClientF> form;
};

}

class tst_client : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        settings.emplace();
        catcher.emplace();
        CodePage::Select(QStringLiteral("UTF-8"));
    }

    void opens();
    void enterSends_data();
    void enterSends();
    void emptyEnterSendsNothing();
    void otherKeysSendNothing_data();
    void otherKeysSendNothing();
    void eachReadIsOneLine();
    void splitCharacterShownWhole();
    void buttonTogglesConnection();
    void reconnectsAfterServerClose();
    void sendWhileNotConnected();
    void connectErrors_data();
    void connectErrors();
    void endToEnd();

private:
    std::optional<TempSettings> settings;
    std::optional<ErrorCatcher> catcher;
    QStringList &errors() { return catcher->Messages; }
};

void tst_client::opens()
{
    Fixture f;
    QCOMPARE(f.form->Caption(), QStringLiteral("Chat client"));
    QCOMPARE(f.form->size(), QSize(488, 263));
    QCOMPARE(f.form->Label1->Caption(), QStringLiteral("Adresa servera:"));
    QCOMPARE(f.form->KonekcijaButton->Caption(), QStringLiteral("Konekcija"));
    QCOMPARE(f.form->Edit1->Text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(f.form->LogTekst->Lines.Count(), 0);
    QCOMPARE(f.form->Unos->Text(), QString());
    QVERIFY(!f.form->ClientSocket1->Active());
}

void tst_client::enterSends_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("shift+return") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    QTest::newRow("ctrl+return") << int(Qt::Key_Return) << int(Qt::ControlModifier);
}

void tst_client::enterSends()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Fixture f;
    QVERIFY(f.Connect());
    // QTest types only Latin-1; the letters go in as a paste would.
    f.form->Unos->SetText(QString::fromUtf8("abc čćđšž"));
    QTest::keyClick(f.form->Unos, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QByteArray got;
    const QByteArray want("abc \xc4\x8d\xc4\x87\xc4\x91\xc5\xa1\xc5\xbe");
    QTRY_COMPARE((got += f.ReadRemote()), want);
    QCOMPARE(f.form->Unos->Text(), QString());
    QVERIFY(errors().isEmpty());
}

void tst_client::emptyEnterSendsNothing()
{
    Fixture f;
    QVERIFY(f.Connect());
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QTest::keyClicks(f.form->Unos, QStringLiteral("z"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QByteArray got;
    // The first Enter put no bytes in front of the "z".
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("z"));
    QVERIFY(errors().isEmpty());

    // Not connected: still nothing to send, so no error either.
    QTest::mouseClick(f.form->KonekcijaButton, Qt::LeftButton);
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QVERIFY(errors().isEmpty());
}

void tst_client::otherKeysSendNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("letter") << int(Qt::Key_A) << int(Qt::NoModifier);
    QTest::newRow("ctrl+m") << int(Qt::Key_M) << int(Qt::ControlModifier);
    QTest::newRow("escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("tab") << int(Qt::Key_Tab) << int(Qt::NoModifier);
    QTest::newRow("shift") << int(Qt::Key_Shift) << int(Qt::ShiftModifier);
    QTest::newRow("alt+space") << int(Qt::Key_Space) << int(Qt::AltModifier);
}

void tst_client::otherKeysSendNothing()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Fixture f;
    QVERIFY(f.Connect());
    f.form->Unos->SetText(QStringLiteral("ostaje"));
    QTest::keyRelease(f.form->Unos, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(f.form->Unos->Text(), QStringLiteral("ostaje"));
    // A marker sent after it arrives alone.
    f.form->ClientSocket1->Socket.SendText("!");
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("!"));
}

void tst_client::eachReadIsOneLine()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.remote->write("300: abc");
    f.remote->flush();
    QTRY_COMPARE(MemoLines(f.form->LogTekst), (QStringList{f.Connected(), "300: abc"}));
    f.remote->write("konekcija: 301");
    f.remote->flush();
    QTRY_COMPARE(MemoLines(f.form->LogTekst), (QStringList{f.Connected(), "300: abc", "konekcija: 301"}));
}

void tst_client::splitCharacterShownWhole()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.remote->write("7: \xc5");
    f.remote->flush();
    QTRY_COMPARE(MemoLines(f.form->LogTekst), (QStringList{f.Connected(), "7: "}));
    f.remote->write("\xbe");
    f.remote->flush();
    QTRY_COMPARE(MemoLines(f.form->LogTekst), (QStringList{f.Connected(), "7: ", QString::fromUtf8("ž")}));
}

void tst_client::buttonTogglesConnection()
{
    Fixture f;
    QVERIFY(f.Connect());
    QVERIFY(f.form->ClientSocket1->Active());
    QTest::mouseClick(f.form->KonekcijaButton, Qt::LeftButton);
    QVERIFY(!f.form->ClientSocket1->Active());
    QTRY_COMPARE(f.remote->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(f.form->KonekcijaButton->Caption(), QStringLiteral("Konekcija"));
    QVERIFY(f.Connect());
    QCOMPARE(f.form->KonekcijaButton->Caption(), QStringLiteral("Konekcija"));
    QVERIFY(errors().isEmpty());
}

void tst_client::reconnectsAfterServerClose()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.remote->close();
    // The end is a line in the log naming the server, with its cause and
    // the coming retry; no box.
    const QString ended = f.Ended() + QStringLiteral(": server je zatvorio vezu. Novi pokušaj za 1 s.");
    QTRY_VERIFY(MemoLines(f.form->LogTekst).contains(ended));
    QVERIFY(!f.form->ClientSocket1->Active());
    QVERIFY(errors().isEmpty());
    // The server still listens: the client is back without a click.
    QTRY_VERIFY(f.peer.hasPendingConnections());
    f.remote.reset(f.peer.nextPendingConnection());
    QTRY_VERIFY(f.form->ClientSocket1->Socket.Connection()->Connected());
    QTRY_COMPARE(MemoLines(f.form->LogTekst).mid(1),
                 (QStringList{ended, QStringLiteral("Ponovno povezivanje sa 127.0.0.1:%1…").arg(f.peer.serverPort()),
                              f.Connected()}));
    QVERIFY(!f.form->PonovnoPovezivanje->Enabled());
    QVERIFY(errors().isEmpty());
}

void tst_client::sendWhileNotConnected()
{
    Fixture f;
    f.form->Unos->SetText(QStringLiteral("važna poruka"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QCOMPARE(errors().size(), 1);
    QVERIFY2(errors().first().contains(QStringLiteral("Konekcija")), qPrintable(errors().first()));
    // Nothing lost: the text stays in the field.
    QCOMPARE(f.form->Unos->Text(), QStringLiteral("važna poruka"));
}

void tst_client::connectErrors_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("refused") << QStringLiteral("127.0.0.1:%1") << QStringLiteral("odbija");
    QTest::newRow("bad port") << QStringLiteral("127.0.0.1:99999") << QStringLiteral("nije ispravna");
    QTest::newRow("empty") << QString() << QStringLiteral("nije ispravna");
    QTest::newRow("no such host") << QStringLiteral("nema-takvog-racunara.invalid") << QStringLiteral("nije pronađena");
}

void tst_client::connectErrors()
{
    QFETCH(QString, address);
    QFETCH(QString, mentions);
    Fixture f;
    RefusingPort refusing;
    if (address.contains(u'%'))
        address = address.arg(refusing.port);
    f.form->Edit1->SetText(address);
    QTest::mouseClick(f.form->KonekcijaButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(errors().size(), 1, 20000);
    QVERIFY2(errors().first().contains(mentions), qPrintable(errors().first()));
    QTRY_VERIFY(!f.form->ClientSocket1->Active());
    // The window still works: the right address connects with one click.
    errors().clear();
    f.form->Edit1->SetText(QStringLiteral("127.0.0.1"));
    QVERIFY(f.Connect());
    QVERIFY(errors().isEmpty());
}

void tst_client::endToEnd()
{
    ChatPort::Set(0);
    TServerF server;
    ChatPort::Set(server.ServerDsk->Socket->LocalPort());
    TClientF a, b;
    a.show();
    b.show();
    QTest::mouseClick(a.KonekcijaButton, Qt::LeftButton);
    QTRY_COMPARE(server.ServerDsk->Socket->ActiveConnections(), 1);
    QTest::mouseClick(b.KonekcijaButton, Qt::LeftButton);
    QTRY_COMPARE(server.ServerDsk->Socket->ActiveConnections(), 2);
    const QString na = QString::number(server.ServerDsk->Socket->Connections[0]->Handle());

    QTest::keyClicks(a.Unos, QStringLiteral("zdravo, "));
    a.Unos->insert(QString::fromUtf8("čćđšž"));
    QTest::keyClick(a.Unos, Qt::Key_Return);
    const QString line = na + QString::fromUtf8(": zdravo, čćđšž");
    QTRY_VERIFY(a.LogTekst->Lines.Text().contains(line));
    QTRY_VERIFY(b.LogTekst->Lines.Text().contains(line));
    QTRY_VERIFY(server.LogTekst->Lines.Text().contains(line));
    QVERIFY(errors().isEmpty());
}

QTEST_MAIN(tst_client)
#include "tst_client.moc"
