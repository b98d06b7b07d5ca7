#include "ChatPort.h"
#include "ChatSettings.h"
#include "ClientForma.h"
#include "CodePage.h"
#include "ServerForma.h"
#include "TApplication.h"
#include "TButton.h"
#include "TClientSocket.h"
#include "TCustomWinSocket.h"
#include "TEdit.h"
#include "TLabel.h"
#include "TListBox.h"
#include "TPanel.h"
#include "TMemo.h"
#include "TServerSocket.h"
#include "TServerWinSocket.h"
#include "TestPeer.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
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
    void Write(const QByteArray &bytes)
    {
        remote->write(bytes);
        remote->flush();
    }
    QTcpServer peer;
    std::unique_ptr<QTcpSocket> remote;
    std::unique_ptr<TClientF> form;
};

}

class tst_client : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Remembered settings go to a directory of this run's own.
        QVERIFY(settings.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    }
    void init()
    {
        catcher.emplace();
        CodePage::Select(QStringLiteral("UTF-8"));
        QSettings(QStringLiteral("Brelvana"), QStringLiteral("brelvana")).clear();
        ChatSettings::SetName(QStringLiteral("Tester"));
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
    void longLineShownCutCopiedWhole();
    void keepsTheLastLines();
    void linesFromALineServer();
    void readsFromALegacyServer();
    void presentListHides();
    void typedNameRemembered_data();
    void typedNameRemembered();

private:
    QTemporaryDir settings;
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
    QTRY_COMPARE(MemoLines(f.form->LogTekst), QStringList{"300: abc"});
    f.remote->write("konekcija: 301");
    f.remote->flush();
    QTRY_COMPARE(MemoLines(f.form->LogTekst), (QStringList{"300: abc", "konekcija: 301"}));
}

void tst_client::splitCharacterShownWhole()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.remote->write("7: \xc5");
    f.remote->flush();
    QTRY_COMPARE(MemoLines(f.form->LogTekst), QStringList{"7: "});
    f.remote->write("\xbe");
    f.remote->flush();
    QTRY_COMPARE(MemoLines(f.form->LogTekst), (QStringList{"7: ", QString::fromUtf8("ž")}));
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
    QTRY_VERIFY(!f.form->ClientSocket1->Active());
    // A server's close is no error, and one click connects again.
    QVERIFY(errors().isEmpty());
    QVERIFY(f.Connect());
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
    // Both windows gave the same remembered name; the clients show it in
    // place of the number, the server's log beside it.
    QTRY_VERIFY(a.LogTekst->Lines.Text().contains(QString::fromUtf8("Tester: zdravo, čćđšž")));
    QTRY_VERIFY(b.LogTekst->Lines.Text().contains(QString::fromUtf8("Tester: zdravo, čćđšž")));
    QTRY_VERIFY(server.LogTekst->Lines.Text().contains(na + QString::fromUtf8(" (Tester): zdravo, čćđšž")));
    QTRY_COMPARE(b.PrisutniLista->Items(), (QStringList{"Tester", "Tester"}));

    // A new name typed in one window: everybody sees it, and it is kept.
    QTest::keyClicks(b.Unos, QStringLiteral("/ime Marko"));
    QTest::keyClick(b.Unos, Qt::Key_Return);
    QTRY_COMPARE(a.PrisutniLista->Items(), (QStringList{"Tester", "Marko"}));
    QCOMPARE(ChatSettings::Name(), QStringLiteral("Marko"));
    QTest::keyClicks(b.Unos, QStringLiteral("ja sam"));
    QTest::keyClick(b.Unos, Qt::Key_Return);
    QTRY_VERIFY(a.LogTekst->Lines.Text().endsWith(QStringLiteral("\nMarko: ja sam")));
    // One line per line: no blank line, no line of two.
    QVERIFY(!a.LogTekst->Lines.Text().contains(QStringLiteral("\n\n")));
    QVERIFY(errors().isEmpty());
}

void tst_client::longLineShownCutCopiedWhole()
{
    Fixture f;
    QVERIFY(f.Connect());
    // One read of a word far wider than the window.
    const QByteArray word(60 * 1024, 'w');
    f.remote->write(word + "<end>");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 1);
    TMemo *memo = f.form->LogTekst;
    const QString whole = memo->Lines[0];
    QCOMPARE(whole, QString::fromLatin1(word + "<end>"));
    const QString shown = memo->document()->firstBlock().text();
    QCOMPARE(shown.size(), TMemo::ShownLineLimit + 1);
    QVERIFY(whole.startsWith(shown.chopped(1)));
    QCOMPARE(shown.back(), QChar(0x2026));
    QCOMPARE(memo->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);

    // Copied, it is the whole line again; a part before the cut is that part.
    memo->selectAll();
    memo->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), whole);
    QTextCursor part(memo->document());
    part.setPosition(10);
    part.setPosition(20, QTextCursor::KeepAnchor);
    memo->setTextCursor(part);
    memo->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString(10, u'w'));
    // Up to the ellipsis, not over it: what is shown.
    part.setPosition(0);
    part.setPosition(TMemo::ShownLineLimit, QTextCursor::KeepAnchor);
    memo->setTextCursor(part);
    memo->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString(TMemo::ShownLineLimit, u'w'));
}

void tst_client::keepsTheLastLines()
{
    Fixture f;
    QVERIFY(f.Connect());
    const int lines = TMemo::MaxLines + 500;
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += "red " + QByteArray::number(i) + '\n';
    f.remote->write(text + "<end>");
    QTRY_VERIFY(f.form->LogTekst->Lines.Count() > 0 && f.form->LogTekst->Lines[f.form->LogTekst->Lines.Count() - 1] == "<end>");
    QCOMPARE(f.form->LogTekst->Lines.Count(), TMemo::MaxLines);
    // The oldest went; reads may cut a line in two, so which one is first
    // kept depends on them.
    const QStringList kept = MemoLines(f.form->LogTekst);
    QVERIFY(!kept.contains(QStringLiteral("red 0")) && !kept.contains(QStringLiteral("red 499")));
    QVERIFY(kept.contains(QStringLiteral("red %1").arg(lines - 1)));
}

void tst_client::linesFromALineServer()
{
    Fixture f;
    QVERIFY(f.Connect());
    // Three notices in one read are three lines; the first one's CR LF says
    // the server speaks lines, so the window gives its name.
    f.Write("konekcija: 5\r\nkonekcija: 6\r\nkonekcija: 7\r\n");
    QTRY_COMPARE(MemoLines(f.form->LogTekst), (QStringList{"konekcija: 5", "konekcija: 6", "konekcija: 7"}));
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/ime Tester\r\n"));
    QTRY_COMPARE(f.form->PrisutniLista->Items(), (QStringList{"5", "6", "7"}));

    // A line split over reads is one line, and so is a CR LF split.
    f.Write("5: hi\r\n5: dva");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 4);
    f.Write(" dela\r");
    f.Write("\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 5);
    f.Write("ime: 6 Ana\r\n6: bok\r\nprisutni: 5 6\r\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 8);
    f.Write("dekonekcija: 6\r\n6: novi\r\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 10);
    QCOMPARE(MemoLines(f.form->LogTekst).mid(3),
             (QStringList{"5: hi", "5: dva dela", "ime: 6 Ana", "Ana: bok", "prisutni: 5 6", "dekonekcija: 6",
                          "6: novi"}));
    QCOMPARE(f.form->PrisutniLista->Items(), QStringList{"5"});

    // Every line sent ends, so two quick sends never join.
    f.form->Unos->SetText(QStringLiteral("prva"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    f.form->Unos->SetText(QStringLiteral("druga"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    got.clear();
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("prva\r\ndruga\r\n"));

    // The list empties when the connection ends.
    f.remote->close();
    QTRY_COMPARE(f.form->PrisutniLista->Items(), QStringList{});
    QVERIFY(errors().isEmpty());
}

void tst_client::readsFromALegacyServer()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.Write("konekcija: 5");
    QTRY_COMPARE(MemoLines(f.form->LogTekst), QStringList{"konekcija: 5"});
    // An nc peer's line end shows no blank line.
    f.Write("5: hi\n");
    QTRY_COMPARE(MemoLines(f.form->LogTekst), (QStringList{"konekcija: 5", "5: hi"}));
    // Each read is a line, as the old format has it: a name is plain text.
    f.Write("ime: 5 Ana");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 3);
    f.Write("5: bok");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 4);
    QCOMPARE(f.form->LogTekst->Lines[3], QStringLiteral("5: bok"));
    QCOMPARE(f.form->PrisutniLista->Items(), QStringList{});
    // No name was given, and a line goes out with nothing added.
    f.form->Unos->SetText(QStringLiteral("x"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("x"));
}

void tst_client::presentListHides()
{
    {
        Fixture f;
        QVERIFY(f.form->PrisutniLista->isVisible());
        // Beside the log, which still fills the space between the panel and
        // the input line.
        QVERIFY(f.form->PrisutniLista->geometry().left() >= f.form->LogTekst->geometry().right());
        QCOMPARE(f.form->LogTekst->geometry().top(), f.form->Panel1->geometry().bottom() + 1);
        QTest::mouseClick(f.form->PrisutniButton, Qt::LeftButton);
        QVERIFY(!f.form->PrisutniLista->isVisible());
        QTRY_COMPARE(f.form->LogTekst->width(), f.form->width());
    }
    // Remembered for the next window.
    Fixture again;
    QVERIFY(!again.form->PrisutniLista->isVisible());
    QTest::mouseClick(again.form->PrisutniButton, Qt::LeftButton);
    QVERIFY(again.form->PrisutniLista->isVisible());
}

void tst_client::typedNameRemembered_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("remembered");
    QTest::newRow("accepted") << QByteArray("ime: 5 Marko\r\n") << "Marko";
    QTest::newRow("refused") << QByteArray("gre\xc5\xa1ka: to ime koristi server\r\n") << "Tester";
    QTest::newRow("somebody else's") << QByteArray("ime: 6 Marko\r\n") << "Tester";
}

void tst_client::typedNameRemembered()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, remembered);
    Fixture f;
    QVERIFY(f.Connect());
    f.Write("konekcija: 5\r\nprisutni: 5 6\r\n");
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/ime Tester\r\n"));
    f.form->Unos->SetText(QStringLiteral("/ime Marko"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    got.clear();
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/ime Marko\r\n"));
    // Only the server's word on this window's own number counts.
    f.Write(answer);
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 3);
    QCOMPARE(ChatSettings::Name(), remembered);
}

QTEST_MAIN(tst_client)
#include "tst_client.moc"
