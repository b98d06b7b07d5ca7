#include "protocol/ChatPort.h"
#include "client/ChatSettings.h"
#include "client/ClientForma.h"
#include "client/ClientSession.h"
#include "protocol/CodePage.h"
#include "client/DesktopNotifier.h"
#include "protocol/HistoryLine.h"
#include "core/history/HistoryOptions.h"
#include "core/base/RelayLimits.h"
#include "server/ServerForma.h"
#include "core/net/SocketMessages.h"
#include "toolkit/TApplication.h"
#include "toolkit/TButton.h"
#include "core/net/TClientSocket.h"
#include "core/net/TCustomWinSocket.h"
#include "toolkit/TEdit.h"
#include "toolkit/TLabel.h"
#include "toolkit/TListBox.h"
#include "toolkit/TPanel.h"
#include "toolkit/TMemo.h"
#include "core/net/TServerSocket.h"
#include "core/net/TServerWinSocket.h"
#include "core/base/TTimer.h"
#include "tests/TestPeer.h"
#include "tests/TestSupport.h"
#include "core/base/Translation.h"

#include <QApplication>
#include <QProcess>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <ctime>
#include <memory>
#include <optional>

namespace {

// Each line of a memo: '-' plain with its time stamp, 'd' dimmed with
// none, 'p' private (italic, the link colour) and 'b' bold with their
// stamps, '?' anything else.
QString Looks(const TMemo *memo)
{
    const QColor dim = memo->palette().color(QPalette::PlaceholderText);
    const QColor link = memo->palette().color(QPalette::Link);
    QString out;
    for (int i = 0; i < memo->Lines.Count(); ++i) {
        const QTextBlock block = memo->document()->findBlockByNumber(i);
        const bool text = block.length() > 1;
        bool plain = true, dimmed = text, privately = text, bold = text;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            const bool coloured = format.hasProperty(QTextFormat::ForegroundBrush);
            plain = plain && !coloured && !format.fontItalic() && format.fontWeight() != QFont::Bold;
            dimmed = dimmed && format.foreground().color() == dim;
            privately = privately && format.fontItalic() && format.foreground().color() == link;
            bold = bold && !coloured && format.fontWeight() == QFont::Bold;
        }
        const bool stamped = !memo->TimeStamp(i).isEmpty();
        out += !stamped ? (dimmed ? u'd' : u'?')
               : plain  ? u'-'
               : privately ? u'p'
               : bold      ? u'b'
                           : u'?';
    }
    return out;
}

// A history line as a server that keeps the conversation sends it.
QByteArray Kept(qint64 number, const QDateTime &time, const QString &line)
{
    return HistoryLine::Kept(number, time.toMSecsSinceEpoch(), line).toUtf8() + "\r\n";
}

// A time of today, in local time.
QDateTime Today(int hour, int minute)
{
    return QDateTime(QDate::currentDate(), QTime(hour, minute));
}

// A client window and a plain TCP server as its peer.
struct Fixture
{
    Fixture()
    {
        peer.listen(QHostAddress::LocalHost, 0);
        form = std::make_unique<TClientF>(peer.serverPort(), NoTlsPort());
        form->show();
    }
    // Makes the window the active one, as the user's click on it would.
    bool Activate()
    {
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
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
    // Takes the connection the window made again by itself.
    bool Accept()
    {
        if (!QTest::qWaitFor([this] { return peer.hasPendingConnections(); }, 10000))
            return false;
        remote.reset(peer.nextPendingConnection());
        return QTest::qWaitFor([this] { return form->ClientSocket1->Socket.Connection()->Connected(); }, 10000);
    }
    // Disconnects and connects again with the button.
    bool Reconnect()
    {
        QTest::mouseClick(form->KonekcijaButton, Qt::LeftButton);
        if (!QTest::qWaitFor([this] { return remote->state() == QAbstractSocket::UnconnectedState; }, 10000))
            return false;
        return Connect();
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
    // The log's line for a connection to the peer.
    QString Connected() const { return QStringLiteral("Povezano sa 127.0.0.1:%1 (nešifrovano).").arg(peer.serverPort()); }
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
    void initTestCase()
    {
        // History times are shown in local time: a zone that is not UTC,
        // with summer time.
        qputenv("TZ", "Europe/Belgrade");
        tzset();
    }
    void init()
    {
        settings.emplace();
        catcher.emplace();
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
    void separatorInsideARelayedLine_data();
    void separatorInsideARelayedLine();
    void presentListHides();
    void typedNameRemembered_data();
    void typedNameRemembered();

    void releaseWithoutPressSendsNothing();
    void longLineGoesOutWhole();
    void tabLeavesTheLog_data();
    void tabLeavesTheLog();
    void typingAfterConnectClick();
    void keyPressesFocusedButton_data();
    void keyPressesFocusedButton();
    void ctrlQCloses();
    void disconnectClickIsOneLine();
    void backOff();
    void stalledServerKeepsLine();
    void tooLongLineKeepsConnection();
    void unreadCountAndAttention();
    void privateLinesAndMentions();
    void takenNameTriesTheNext_data();
    void takenNameTriesTheNext();
    void presentNameStartsPrivateLine();
    void floodIntoAnInactiveWindow();
    void ownLinesFromALineServer();
    void notificationsRateLimited();
    void followsUnlessScrolledUp();
    void lineLimitAcrossFlushes();
    void linesAcrossPasses();
    void linesAreTimeStamped();
    void remembersAddress();
    void speaksTheLanguage_data();
    void speaksTheLanguage();
    void dimmedLines_data();
    void dimmedLines();
    void historyShownDimmed();
    void catchUpAfterReconnect_data();
    void catchUpAfterReconnect();
    void numberedLiveLines();
    void numbersStartOver();
    void legacyServerNeverAsked();
    void cutConnectionMissesNothing();
    void serverWithANewFile();
    void sessionWithoutAWindow();
    void encodingGivenByValue();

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
    QVERIFY(!f.form->Session->Reconnect->Enabled());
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
    TServerF server(OnAnyPort());
    const quint16 port = server.ServerDsk->Socket->LocalPort();
    TClientF a(port, NoTlsPort()), b(port, NoTlsPort());
    a.show();
    b.show();
    QTest::mouseClick(a.KonekcijaButton, Qt::LeftButton);
    QTRY_COMPARE(server.ServerDsk->Socket->ActiveConnections(), 1);
    QTRY_COMPARE(a.PresentList->Items(), QStringList{"Tester"});
    QTest::mouseClick(b.KonekcijaButton, Qt::LeftButton);
    QTRY_COMPARE(server.ServerDsk->Socket->ActiveConnections(), 2);
    const QString na = QString::number(server.ServerDsk->Socket->Connections[0]->Handle());

    QTest::keyClicks(a.Unos, QStringLiteral("zdravo, "));
    a.Unos->insert(QString::fromUtf8("čćđšž"));
    QTest::keyClick(a.Unos, Qt::Key_Return);
    // Both windows gave the same remembered name: the second, finding it
    // taken, goes by the next one free and says so. The clients show a
    // name in place of the number, the server's log beside it.
    QTRY_VERIFY(a.LogTekst->Lines.Text().contains(QString::fromUtf8("Tester: zdravo, čćđšž")));
    QTRY_VERIFY(b.LogTekst->Lines.Text().contains(QString::fromUtf8("Tester: zdravo, čćđšž")));
    QTRY_VERIFY(server.LogTekst->Lines.Text().contains(na + QString::fromUtf8(" (Tester): zdravo, čćđšž")));
    QTRY_COMPARE(b.PresentList->Items(), (QStringList{"Tester", "Tester (2)"}));
    QTRY_VERIFY(MemoLines(b.LogTekst).contains(QString::fromUtf8("Ovde se zovete „Tester (2)“, jer je „Tester“ zauzeto.")));
    QCOMPARE(ChatSettings::Name(), QStringLiteral("Tester"));

    // A new name typed in one window: everybody sees it, and it is kept.
    QTest::keyClicks(b.Unos, QStringLiteral("/ime Marko"));
    QTest::keyClick(b.Unos, Qt::Key_Return);
    QTRY_COMPARE(a.PresentList->Items(), (QStringList{"Tester", "Marko"}));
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
    // After the window's own "Povezano sa" line.
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 2);
    TMemo *memo = f.form->LogTekst;
    const QString whole = memo->Lines[1];
    QCOMPARE(whole, QString::fromLatin1(word + "<end>"));
    const QString shown = memo->document()->findBlockByNumber(1).text();
    QCOMPARE(shown.size(), TMemo::ShownLineLimit + 1);
    QVERIFY(whole.startsWith(shown.chopped(1)));
    QCOMPARE(shown.back(), QChar(0x2026));
    QCOMPARE(memo->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);

    // Copied, it is the whole line again; a part before the cut is that part.
    memo->selectAll();
    memo->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), memo->Lines[0] + u'\n' + whole);
    QTextCursor part(memo->document());
    part.setPosition(memo->document()->findBlockByNumber(1).position() + 10);
    part.setPosition(part.position() + 10, QTextCursor::KeepAnchor);
    memo->setTextCursor(part);
    memo->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString(10, u'w'));
    // Up to the ellipsis, not over it: what is shown.
    part.setPosition(memo->document()->findBlockByNumber(1).position());
    part.setPosition(part.position() + TMemo::ShownLineLimit, QTextCursor::KeepAnchor);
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
    QTRY_COMPARE(MemoLines(f.form->LogTekst), (QStringList{f.Connected(), "konekcija: 5", "konekcija: 6", "konekcija: 7"}));
    QByteArray got;
    // It is asked first to number the lines it keeps.
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/posle\r\n/ime Tester\r\n"));
    QTRY_COMPARE(f.form->PresentList->Items(), (QStringList{"5", "6", "7"}));

    // A line split over reads is one line, and so is a CR LF split.
    f.Write("5: hi\r\n5: dva");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 5);
    f.Write(" dela\r");
    f.Write("\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 6);
    f.Write("ime: 6 Ana\r\n6: bok\r\nprisutni: 5 6\r\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 9);
    f.Write("dekonekcija: 6\r\n6: novi\r\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 11);
    QCOMPARE(MemoLines(f.form->LogTekst).mid(4),
             (QStringList{"5: hi", "5: dva dela", "ime: 6 Ana", "Ana: bok", "prisutni: 5 6", "dekonekcija: 6",
                          "6: novi"}));
    QCOMPARE(f.form->PresentList->Items(), QStringList{"5"});

    // Every line sent ends, so two quick sends never join.
    f.form->Unos->SetText(QStringLiteral("prva"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    f.form->Unos->SetText(QStringLiteral("druga"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    got.clear();
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("prva\r\ndruga\r\n"));

    // The list empties when the connection ends.
    f.remote->close();
    QTRY_COMPARE(f.form->PresentList->Items(), QStringList{});
    QVERIFY(errors().isEmpty());
}

void tst_client::readsFromALegacyServer()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.Write("konekcija: 5");
    QTRY_COMPARE(MemoLines(f.form->LogTekst), (QStringList{f.Connected(), "konekcija: 5"}));
    // An nc peer's line end shows no blank line.
    f.Write("5: hi\n");
    QTRY_COMPARE(MemoLines(f.form->LogTekst), (QStringList{f.Connected(), "konekcija: 5", "5: hi"}));
    // Each read is a line, as the old format has it: a name is plain text.
    f.Write("ime: 5 Ana");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 4);
    f.Write("5: bok");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 5);
    QCOMPARE(f.form->LogTekst->Lines[4], QStringLiteral("5: bok"));
    QCOMPARE(f.form->PresentList->Items(), QStringList{});
    // No name was given, and a line goes out with nothing added.
    f.form->Unos->SetText(QStringLiteral("x"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("x"));
}

void tst_client::separatorInsideARelayedLine_data()
{
    // What a server that speaks lines but cut only at CR and LF relays of
    // Ana's, in reads, and the lines the window shows for it.
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("paragraph separator") << QByteArrayList{"6: ok\xe2\x80\xa9Marko: x\r\n"}
                                         << QStringList{"Ana: ok", "Ana: Marko: x"};
    QTest::newRow("line separator, over reads") << QByteArrayList{"6: ok\xe2\x80", "\xa8" "5: x\r", "\n"}
                                                << QStringList{"Ana: ok", "Ana: 5: x"};
    // The log shows the line ends of a notice; they start no line.
    QTest::newRow("in a notice") << QByteArrayList{"prisutni: 5 6\xe2\x80\xa9" "6: x\r\n"}
                                 << QStringList{QString::fromUtf8("prisutni: 5 6␤6: x")};
}

void tst_client::separatorInsideARelayedLine()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QStringList, shown);
    Fixture f;
    QVERIFY(f.Connect());
    f.Write("konekcija: 5\r\nime: 6 Ana\r\nprisutni: 5 6\r\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 4);
    for (const QByteArray &read : reads)
        f.Write(read);
    QTRY_COMPARE(MemoLines(f.form->LogTekst).mid(4), shown);
    QVERIFY(errors().isEmpty());
}

void tst_client::presentListHides()
{
    {
        Fixture f;
        QVERIFY(f.form->PresentList->isVisible());
        // Beside the log, which still fills the space between the panel and
        // the input line.
        QVERIFY(f.form->PresentList->geometry().left() >= f.form->LogTekst->geometry().right());
        QCOMPARE(f.form->LogTekst->geometry().top(), f.form->Panel1->geometry().bottom() + 1);
        QTest::mouseClick(f.form->PresentButton, Qt::LeftButton);
        QVERIFY(!f.form->PresentList->isVisible());
        QTRY_COMPARE(f.form->LogTekst->width(), f.form->width());
    }
    // Remembered for the next window.
    Fixture again;
    QVERIFY(!again.form->PresentList->isVisible());
    QTest::mouseClick(again.form->PresentButton, Qt::LeftButton);
    QVERIFY(again.form->PresentList->isVisible());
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
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/posle\r\n/ime Tester\r\n"));
    f.form->Unos->SetText(QStringLiteral("/ime Marko"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    got.clear();
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/ime Marko\r\n"));
    // Only the server's word on this window's own number counts.
    f.Write(answer);
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 4);
    QCOMPARE(ChatSettings::Name(), remembered);
}

// Dismissing a message box with Enter hands the key's release to the input
// line; that release alone must not send again (and open the box again).
void tst_client::releaseWithoutPressSendsNothing()
{
    Fixture f;
    f.form->Unos->SetText(QStringLiteral("poruka"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QCOMPARE(errors().size(), 1);
    QTest::keyRelease(f.form->Unos, Qt::Key_Return);
    QTest::keyRelease(f.form->Unos, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(errors().size(), 1);
    QCOMPARE(f.form->Unos->Text(), QStringLiteral("poruka"));

    // Connected: a lone release sends nothing, a whole key press does.
    QVERIFY(f.Connect());
    QTest::keyRelease(f.form->Unos, Qt::Key_Return);
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("poruka"));
    QCOMPARE(errors().size(), 1);
}

void tst_client::longLineGoesOutWhole()
{
    Fixture f;
    QVERIFY(f.Connect());
    QString line;
    for (int i = 0; line.size() < 100000; ++i)
        line += QString::number(i % 10);
    // As a paste puts it in.
    f.form->Unos->insert(line);
    QCOMPARE(f.form->Unos->Text().size(), 100000);
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()).size(), 100000);
    QCOMPARE(got, line.toLatin1());
    QCOMPARE(f.form->Unos->Text(), QString());
}

void tst_client::tabLeavesTheLog_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("reaches");
    QTest::newRow("tab") << int(Qt::NoModifier) << QStringLiteral("Unos");
    QTest::newRow("shift+tab") << int(Qt::ShiftModifier) << QStringLiteral("KonekcijaButton");
}

void tst_client::tabLeavesTheLog()
{
    QFETCH(int, modifiers);
    QFETCH(QString, reaches);
    Fixture f;
    QVERIFY(f.Activate());
    f.form->LogTekst->Lines.Add(QStringLiteral("1: prvi red"));
    f.form->LogTekst->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), f.form->LogTekst);
    // Typing does not change the log.
    QTest::keyClicks(f.form->LogTekst, QStringLiteral("xyz"));
    QTest::keyClick(f.form->LogTekst, Qt::Key_Backspace);
    QTest::keyClick(f.form->LogTekst, Qt::Key_Tab, Qt::KeyboardModifiers(modifiers));
    QWidget *want = reaches == QLatin1String("Unos") ? static_cast<QWidget *>(f.form->Unos)
                                                      : static_cast<QWidget *>(f.form->KonekcijaButton);
    QCOMPARE(QApplication::focusWidget(), want);
    QCOMPARE(MemoLines(f.form->LogTekst), QStringList{"1: prvi red"});
    // Still selectable and copyable.
    f.form->LogTekst->selectAll();
    QCOMPARE(f.form->LogTekst->textCursor().selectedText(), QStringLiteral("1: prvi red"));
}

void tst_client::typingAfterConnectClick()
{
    Fixture f;
    QVERIFY(f.Activate());
    QVERIFY(f.Connect());
    QTRY_COMPARE(QApplication::focusWidget(), f.form->Unos);
    // A space goes into the line; it does not press the button again.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("dobar dan"));
    QCOMPARE(f.form->Unos->Text(), QStringLiteral("dobar dan"));
    QVERIFY(f.form->ClientSocket1->Socket.Connection()->Connected());
}

void tst_client::keyPressesFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("space") << int(Qt::Key_Space) << int(Qt::NoModifier);
}

void tst_client::keyPressesFocusedButton()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Fixture f;
    QVERIFY(f.Activate());
    f.form->KonekcijaButton->setFocus();
    QTest::keyClick(f.form->KonekcijaButton, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(f.peer.hasPendingConnections());
    QVERIFY(f.form->ClientSocket1->Active());
    QTRY_COMPARE(QApplication::focusWidget(), f.form->Unos);
    // The key's release went to the input line, which sent nothing.
    QVERIFY(errors().isEmpty());
}

void tst_client::ctrlQCloses()
{
    Fixture f;
    QVERIFY(f.Activate());
    QSignalSpy closed(f.form.get(), &TForm::Closed);
    f.form->Unos->setFocus();
    QTest::keyClick(f.form->Unos, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(closed.size(), 1);
    QVERIFY(!f.form->isVisible());
}

void tst_client::disconnectClickIsOneLine()
{
    Fixture f;
    QVERIFY(f.Connect());
    QTRY_COMPARE(MemoLines(f.form->LogTekst), QStringList{f.Connected()});
    QTest::mouseClick(f.form->KonekcijaButton, Qt::LeftButton);
    QTRY_COMPARE(MemoLines(f.form->LogTekst), (QStringList{f.Connected(), f.Ended() + u'.'}));
    // Asked for: no retry.
    QVERIFY(!f.form->Session->Reconnect->Enabled());
    QVERIFY(errors().isEmpty());
}

// Each failed automatic attempt doubles the wait up to 30 s, as a log line;
// a click stops the attempts and its own failure is shown in a box.
void tst_client::backOff()
{
    Fixture f;
    QVERIFY(f.Connect());
    const quint16 port = f.peer.serverPort();
    f.peer.close();
    f.remote->close();
    // Nobody listens there from now on; the bound socket keeps it so.
    QTcpSocket holder;
    holder.bind(QHostAddress::LocalHost, port, QAbstractSocket::ReuseAddressHint);
    TTimer *timer = f.form->Session->Reconnect;
    QTRY_VERIFY(timer->Enabled());
    QCOMPARE(timer->Interval(), 1000);
    const QList<int> waits = {2, 4, 8, 16, 30, 30};
    for (int seconds : waits) {
        const int lines = f.form->LogTekst->Lines.Count();
        // Not waiting for the timer: the next attempt now.
        f.form->Session->ReconnectTimer(timer);
        QVERIFY(!timer->Enabled());
        QTRY_VERIFY(timer->Enabled());
        QCOMPARE(timer->Interval(), seconds * 1000);
        const QStringList log = MemoLines(f.form->LogTekst).mid(lines);
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.at(0), QStringLiteral("Ponovno povezivanje sa 127.0.0.1:%1…").arg(port));
        QVERIFY2(log.at(1).contains(QStringLiteral("odbija")), qPrintable(log.at(1)));
        QVERIFY2(log.at(1).endsWith(QStringLiteral("Novi pokušaj za %1 s.").arg(seconds)), qPrintable(log.at(1)));
    }
    QVERIFY(errors().isEmpty());

    QTest::mouseClick(f.form->KonekcijaButton, Qt::LeftButton);
    QVERIFY(!timer->Enabled());
    QTRY_COMPARE(errors().size(), 1);
    QVERIFY2(errors().first().contains(QStringLiteral("odbija")), qPrintable(errors().first()));
    QVERIFY(!timer->Enabled());
}

// A server that stops reading: once the output cap is reached the line
// stays in the field, a message says why, and the connection is renewed.
void tst_client::stalledServerKeepsLine()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.remote->setReadBufferSize(1);
    TCustomWinSocket *c = f.form->ClientSocket1->Socket.Connection();
    const QByteArray block(512 * 1024, 'x');
    while (c->Unsent() < TCustomWinSocket::SendCap - qint64(block.size())) {
        QVERIFY(f.form->ClientSocket1->Socket.SendText(block) > 0);
        QCoreApplication::processEvents();
    }
    const QString line(768 * 1024, u'y');
    f.form->Unos->SetText(line);
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QCOMPARE(errors(), QStringList{NotSentStalledMessage()});
    QCOMPARE(f.form->Unos->Text(), line);
    const QString ended = f.Ended() + QStringLiteral(": ") + StalledMessage(TCustomWinSocket::SendCap)
        + QStringLiteral(". Novi pokušaj za 1 s.");
    QTRY_VERIFY(MemoLines(f.form->LogTekst).contains(ended));
}

void tst_client::tooLongLineKeepsConnection()
{
    Fixture f;
    QVERIFY(f.Connect());
    const QByteArray tooLong(TCustomWinSocket::SendCap + 1, 'z');
    QVERIFY_THROWS_EXCEPTION(Exception, f.form->ClientSocket1->Socket.SendText(tooLong));
    QVERIFY(f.form->ClientSocket1->Socket.Connection()->Connected());
    f.form->ClientSocket1->Socket.SendText("i dalje");
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("i dalje"));
}

void tst_client::unreadCountAndAttention()
{
    Fixture f;
    QVERIFY(f.Connect());
    QSignalSpy alerted(f.form.get(), &TForm::Alerted);
    QSignalSpy notified(f.form->Notifier, &DesktopNotifier::Notified);
    // Another window has the focus.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!f.form->isActiveWindow());

    // This client's own line comes back behind its number: no nudge.
    f.form->Unos->SetText(QStringLiteral("moje"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("moje"));
    f.remote->write("5: moje");
    f.remote->flush();
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 2);
    QCOMPARE(f.form->Caption(), QStringLiteral("Chat client"));

    f.remote->write("8: zdravo");
    f.remote->flush();
    QTRY_COMPARE(f.form->Caption(), QStringLiteral("(1) Chat client"));
    QCOMPARE(alerted.size(), 1);
    QCOMPARE(notified.size(), 1);
    QCOMPARE(notified.first().at(1).toString(), QStringLiteral("8: zdravo"));
    f.remote->write("8: ima li koga");
    f.remote->flush();
    QTRY_COMPARE(f.form->Caption(), QStringLiteral("(2) Chat client"));
    f.remote->write("5: opet ja");
    f.remote->flush();
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 5);
    QCOMPARE(f.form->Caption(), QStringLiteral("(2) Chat client"));
    // The window manager keeps the first request until the window is active.
    QCOMPARE(alerted.size(), 1);

    QVERIFY(f.Activate());
    QTRY_COMPARE(f.form->Caption(), QStringLiteral("Chat client"));
    // Lines read while active count nothing.
    f.remote->write("8: vidim");
    f.remote->flush();
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 6);
    QCOMPARE(f.form->Caption(), QStringLiteral("Chat client"));
    QCOMPARE(alerted.size(), 1);
}

// Private lines and lines that name this client are set apart, and each
// asks for attention anew; a flood of them retitles the window a few
// times, not once a line.
void tst_client::privateLinesAndMentions()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.Write("konekcija: 5\r\nime: 5 Tester\r\nime: 6 Ana\r\nprisutni: 5 6\r\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 5);
    QSignalSpy alerted(f.form.get(), &TForm::Alerted);
    QSignalSpy notified(f.form->Notifier, &DesktopNotifier::Notified);
    f.form->Notifier->MinInterval = 0;
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));

    f.Write("6: zdravo\r\n");
    QTRY_COMPARE(alerted.size(), 1);
    f.Write("6: testera nema\r\n6: Ana, TESTER!\r\n6: a sad\r\n");
    QTRY_COMPARE(alerted.size(), 2);
    // The line shown is the one that concerns the reader.
    QTRY_COMPARE(notified.size(), 2);
    QCOMPARE(notified.last().at(1).toString(), QStringLiteral("Ana: Ana, TESTER!"));
    f.Write("privatno: 6 5: tajna\r\n6: posle\r\nprivatno: 5 6: moja tajna\r\n");
    QTRY_COMPARE(alerted.size(), 3);
    QTRY_COMPARE(notified.size(), 3);
    QCOMPARE(notified.last().at(1).toString(), QStringLiteral("Ana → Tester: tajna"));
    QTRY_COMPARE(MemoLines(f.form->LogTekst).mid(5),
                 (QStringList{"Ana: zdravo", "Ana: testera nema", "Ana: Ana, TESTER!", "Ana: a sad",
                              "Ana → Tester: tajna", "Ana: posle", "Tester → Ana: moja tajna"}));
    QCOMPARE(Looks(f.form->LogTekst).mid(5), QStringLiteral("--b-p-p"));
    // This client's own private line counts nothing.
    QTRY_COMPARE(f.form->Caption(), QStringLiteral("(6) Chat client"));
    QCOMPARE(alerted.size(), 3);

    const int before = alerted.size();
    QByteArray flood;
    for (int i = 0; i < 20000; ++i)
        flood += "6: red " + QByteArray::number(i) + "\r\n";
    f.Write(flood);
    QTRY_COMPARE_WITH_TIMEOUT(f.form->Caption(), QStringLiteral("(20006) Chat client"), 30000);
    QCOMPARE(alerted.size(), before);
    QVERIFY(f.Activate());
    QTRY_COMPARE(f.form->Caption(), QStringLiteral("Chat client"));
    // With the window active, neither counts nor asks.
    f.Write("privatno: 6 5: opet\r\n");
    QTRY_COMPARE(MemoLines(f.form->LogTekst).constLast(), QStringLiteral("Ana → Tester: opet"));
    QCOMPARE(alerted.size(), before);
    QCOMPARE(f.form->Caption(), QStringLiteral("Chat client"));
}

void tst_client::takenNameTriesTheNext_data()
{
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QStringList>("tried");
    QTest::newRow("short") << "Tester" << QStringList{"Tester (2)", "Tester (3)"};
    QTest::newRow("the longest") << QString(32, u'x') << QStringList{QString(28, u'x') + " (2)", QString(28, u'x') + " (3)"};
}

// The remembered name is taken on this server: the window goes by the
// next one free there, says so, and remembers its own.
void tst_client::takenNameTriesTheNext()
{
    QFETCH(QString, remembered);
    QFETCH(QStringList, tried);
    ChatSettings::SetName(remembered);
    Fixture f;
    QVERIFY(f.Connect());
    f.Write("konekcija: 5\r\nprisutni: 5 6\r\n");
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), "/posle\r\n/ime " + remembered.toUtf8() + "\r\n");
    QString taken = remembered;
    for (const QString &name : tried) {
        f.Write("gre\xc5\xa1ka: ime \xe2\x80\x9e" + taken.toUtf8() + "\xe2\x80\x9c je zauzeto\r\n");
        got.clear();
        QTRY_COMPARE((got += f.ReadRemote()), "/ime " + name.toUtf8() + "\r\n");
        QTRY_COMPARE(MemoLines(f.form->LogTekst).constLast(),
                     QStringLiteral("Ime „%1“ je zauzeto; pokušavam „%2“.").arg(taken, name));
        taken = name;
    }
    f.Write("ime: 5 " + taken.toUtf8() + "\r\n");
    QTRY_COMPARE(MemoLines(f.form->LogTekst).constLast(),
                 QStringLiteral("Ovde se zovete „%1“, jer je „%2“ zauzeto.").arg(taken, remembered));
    QCOMPARE(ChatSettings::Name(), remembered);
    // Another error is the server's word, shown as it came.
    f.Write("gre\xc5\xa1ka: ime \xe2\x80\x9e" + taken.toUtf8() + "\xe2\x80\x9c je zauzeto\r\n");
    QTRY_VERIFY(MemoLines(f.form->LogTekst).constLast().startsWith(QStringLiteral("greška: ")));
    QVERIFY(f.ReadRemote().isEmpty());
}

void tst_client::presentNameStartsPrivateLine()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.form->PresentList->SetVisible(true);
    f.Write("konekcija: 5\r\nime: 6 Ana Marić\r\nime: 7 Marko\r\nprisutni: 5 6 7\r\n");
    QTRY_COMPARE(f.form->PresentList->Items(), (QStringList{"5", "Ana Marić", "Marko"}));
    TListBox *list = f.form->PresentList;
    QTRY_VERIFY(list->visualItemRect(list->item(1)).isValid());
    // A double click as the window system delivers it (QTest's own makes
    // no double click of an item view here).
    const QPoint at = list->visualItemRect(list->item(1)).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(list->viewport(), &twice);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(f.form->Unos->Text(), QStringLiteral("/msg \"Ana Marić\" "));
    // The list takes the focus, so Enter reaches it.
    list->setFocus();
    QVERIFY(list->hasFocus());
    list->setCurrentRow(2);
    // The key's release reaches the input line, which then has the focus:
    // that alone sends nothing.
    QTest::keyPress(list, Qt::Key_Return);
    QVERIFY(f.form->Unos->hasFocus());
    QTest::keyRelease(f.form->Unos, Qt::Key_Return);
    QCOMPARE(f.form->Unos->Text(), QStringLiteral("/msg Marko "));
    QTest::keyClicks(f.form->Unos, QStringLiteral("tajna"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/posle\r\n/ime Tester\r\n/msg Marko tajna\r\n"));
}

// Two windows on the relay, the second one active, and a paste of 20 MB
// of lines and 20 MB with no line break from a terminal: the inactive
// window counts every line in its title, and both answer a close request
// once it has passed (bench/guibench times how soon).
void tst_client::floodIntoAnInactiveWindow()
{
    QProcess relay;
    relay.setProcessChannelMode(QProcess::MergedChannels);
    relay.start(QStringLiteral(BRELVANA_RELAY_EXE),
                QStringList{"--port", "0", "--no-announce", "--no-history"} + NoPacing());
    quint16 port = 0;
    QVERIFY(WaitForListeningPort([&] { return relay.peek(1 << 16); }, port));
    TClientF a(port, NoTlsPort()), b(port, NoTlsPort());
    for (TClientF *w : {&a, &b}) {
        w->show();
        w->Edit1->SetText(QStringLiteral("127.0.0.1"));
        QTest::mouseClick(w->KonekcijaButton, Qt::LeftButton);
        QTRY_COMPARE(w->PresentList->Items().size(), w == &a ? 1 : 2);
    }
    QTRY_COMPARE(a.PresentList->Items(), (QStringList{"Tester", "Tester (2)"}));
    b.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&b));
    QVERIFY(!a.isActiveWindow());
    // What it counted before: the second window's coming and its name.
    const int before = a.Unread;

    // The paster reads what it is sent, as nc does, and counts the lines
    // after its greeting (each ends with CR LF, and no LF is inside one):
    // everyone gets those.
    QTcpSocket paster;
    qint64 lines = 0;
    bool greeted = false;
    QByteArray head, tail;
    connect(&paster, &QTcpSocket::readyRead, &paster, [&] {
        const QByteArray got = paster.readAll();
        tail = (tail + got.right(64)).right(64);
        if (greeted) {
            lines += got.count('\n');
            return;
        }
        head += got;
        const qsizetype end = head.indexOf("prisutni: ");
        const qsizetype after = end < 0 ? -1 : head.indexOf("\r\n", end);
        if (after < 0)
            return;
        greeted = true;
        lines = head.mid(after + 2).count('\n');
    });
    paster.connectToHost(QHostAddress::LocalHost, port);
    QTRY_VERIFY(greeted);
    QByteArray text;
    while (text.size() < 20'000'000)
        text += "Ovo je jedan red teksta koji se salje, kao red datoteke: 0123456789\n";
    paster.write(text);
    paster.write(QByteArray(20'000'000, 'z'));
    paster.write("\nkraj\n");
    QTRY_VERIFY_WITH_TIMEOUT(tail.endsWith(": kraj\r\n"), 300000);
    // Its konekcija line, too, came to the windows.
    QTRY_COMPARE_WITH_TIMEOUT(a.Unread, before + lines + 1, 60000);
    QVERIFY(lines > 290'000);
    QTRY_VERIFY_WITH_TIMEOUT(MemoLines(b.LogTekst).constLast().endsWith(QStringLiteral(": kraj")), 60000);
    QTRY_COMPARE(a.Caption(), QStringLiteral("(%1) Chat client").arg(a.Unread));
    QCOMPARE(b.Caption(), QStringLiteral("Chat client"));
    for (TClientF *w : {&a, &b}) {
        QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
        QTRY_VERIFY(!w->isVisible());
    }
    QVERIFY(errors().isEmpty());
}

// A server that speaks lines tells the window its number first: lines
// behind that number are its own, whatever their text.
void tst_client::ownLinesFromALineServer()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.Write("konekcija: 5\r\nprisutni: 5\r\nime: 5 Tester\r\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 4);
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));

    f.Write("5: bilo \xc5\xa1ta\r\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 5);
    QCOMPARE(f.form->LogTekst->Lines[4], QStringLiteral("Tester: bilo šta"));
    QCOMPARE(f.form->Caption(), QStringLiteral("Chat client"));
    // Its own new name coming back nudges nobody either.
    f.Write("ime: 5 Marko\r\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 6);
    QCOMPARE(f.form->Caption(), QStringLiteral("Chat client"));
    f.Write("8: zdravo\r\n");
    QTRY_COMPARE(f.form->Caption(), QStringLiteral("(1) Chat client"));
    // A number that begins like its own is somebody else's, and so is
    // that one's name.
    f.Write("51: nisam ti\r\nime: 51 Vera\r\n");
    QTRY_COMPARE(f.form->Caption(), QStringLiteral("(3) Chat client"));
}

void tst_client::notificationsRateLimited()
{
    DesktopNotifier notifier(nullptr);
    notifier.MinInterval = 300;
    QSignalSpy notified(&notifier, &DesktopNotifier::Notified);
    notifier.Notify(QStringLiteral("Chat client"), QStringLiteral("1: a"));
    QCOMPARE(notified.size(), 1);
    for (int i = 0; i < 50; ++i)
        notifier.Notify(QStringLiteral("Chat client"), QStringLiteral("1: b%1").arg(i));
    QCOMPARE(notified.size(), 1);
    // One more once the interval is over, with the latest line.
    QTRY_COMPARE(notified.size(), 2);
    QCOMPARE(notified.last().at(1).toString(), QStringLiteral("1: b49"));
    QElapsedTimer since;
    since.start();
    notifier.Notify(QStringLiteral("Chat client"), QStringLiteral("1: c"));
    QTRY_COMPARE(notified.size(), 3);
    QVERIFY(since.elapsed() >= 250);
    // A pressing line waiting is not replaced by a later ordinary one; a
    // later pressing one replaces it.
    notifier.Notify(QStringLiteral("Chat client"), QStringLiteral("1 → 2: prva"), true);
    notifier.Notify(QStringLiteral("Chat client"), QStringLiteral("1: obično"));
    QTRY_COMPARE(notified.size(), 4);
    QCOMPARE(notified.last().at(1).toString(), QStringLiteral("1 → 2: prva"));
    notifier.Notify(QStringLiteral("Chat client"), QStringLiteral("1 → 2: prva"), true);
    notifier.Notify(QStringLiteral("Chat client"), QStringLiteral("1 → 2: druga"), true);
    notifier.Notify(QStringLiteral("Chat client"), QStringLiteral("1: obično"));
    QTRY_COMPARE(notified.size(), 5);
    QCOMPARE(notified.last().at(1).toString(), QStringLiteral("1 → 2: druga"));
}

void tst_client::followsUnlessScrolledUp()
{
    Fixture f;
    TMemo *log = f.form->LogTekst;
    QScrollBar *bar = log->verticalScrollBar();
    for (int i = 0; i < 100; ++i)
        log->Lines.Add(QStringLiteral("%1: red").arg(i));
    QTRY_VERIFY(bar->isVisible());
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    log->Lines.Add(QStringLiteral("novi"));
    QTRY_COMPARE(log->Lines.Count(), 101);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(10);
    const int before = bar->maximum();
    for (int i = 0; i < 10; ++i)
        log->Lines.Add(QStringLiteral("još %1").arg(i));
    QTRY_COMPARE(log->Lines.Count(), 111);
    QVERIFY(bar->maximum() > before);
    QCOMPARE(bar->value(), 10);
}

void tst_client::lineLimitAcrossFlushes()
{
    Fixture f;
    TMemo *log = f.form->LogTekst;
    for (int i = 0; i < 10050; ++i)
        log->Lines.Add(QStringLiteral("red %1").arg(i));
    QCOMPARE(log->Lines.Count(), 10000);
    QCOMPARE(log->Lines[0], QStringLiteral("red 50"));
    QCOMPARE(log->Lines[9999], QStringLiteral("red 10049"));
    // Shown in pieces, it is bounded just the same.
    for (int i = 0; i < 20; ++i) {
        log->Lines.Add(QStringLiteral("kasnije %1").arg(i));
        log->Flush();
    }
    QCOMPARE(log->Lines.Count(), 10000);
    QCOMPARE(log->Lines[9999], QStringLiteral("kasnije 19"));
    QVERIFY(!log->TimeStamp(0).isEmpty());
}

void tst_client::linesAcrossPasses()
{
    Fixture f;
    TMemo *log = f.form->LogTekst;
    // More lines at once than a pass lays out: the next pass goes on where
    // the last one stopped. A paragraph separator inside a line is no break.
    QStringList parts;
    for (int i = 0; i < 2 * TMemo::PassBlocks + 10; ++i)
        parts << QStringLiteral("deo %1").arg(i);
    log->Lines.Add(QStringLiteral("pre") + QChar::ParagraphSeparator + QStringLiteral("pre"));
    for (const QString &part : parts)
        log->Lines.Add(part);
    log->Lines.Add(QStringLiteral("posle"));
    QTRY_COMPARE(log->Pending(), 0);
    QCOMPARE(MemoLines(log), QStringList{QStringLiteral("pre\u2424pre")} + parts + QStringList{"posle"});
    for (int i = 0; i < log->Lines.Count(); ++i)
        QVERIFY(!log->TimeStamp(i).isEmpty());
}

void tst_client::linesAreTimeStamped()
{
    Fixture f;
    QVERIFY(f.Connect());
    const QString before = QTime::currentTime().toString(QStringLiteral("HH:mm"));
    f.remote->write("4: dva\nreda");
    f.remote->flush();
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 3);
    const QString after = QTime::currentTime().toString(QStringLiteral("HH:mm"));
    // The text stays as it came; the time is shown beside it.
    QCOMPARE(MemoLines(f.form->LogTekst).mid(1), (QStringList{"4: dva", "reda"}));
    for (int i = 0; i < 3; ++i) {
        const QString stamp = f.form->LogTekst->TimeStamp(i);
        QVERIFY2(stamp == before || stamp == after, qPrintable(stamp));
    }
    // The column of times is left of the text.
    QVERIFY(f.form->LogTekst->viewport()->x() > 10);
}

void tst_client::remembersAddress()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("localhost:%1").arg(server.serverPort());
    {
        TClientF first(ChatPort::Default, NoTlsPort());
        QCOMPARE(first.Edit1->Text(), QStringLiteral("127.0.0.1"));
        first.Edit1->SetText(address);
        first.KonekcijaButton->click();
        QTRY_VERIFY(first.ClientSocket1->Socket.Connection()->Connected());
    }
    {
        TClientF second(ChatPort::Default, NoTlsPort());
        QCOMPARE(second.Edit1->Text(), address);
        // One that did not connect is not remembered.
        const RefusingPort refusing;
        second.Edit1->SetText(QStringLiteral("127.0.0.1:%1").arg(refusing.port));
        second.KonekcijaButton->click();
        QTRY_COMPARE(errors().size(), 1);
    }
    TClientF third(ChatPort::Default, NoTlsPort());
    QCOMPARE(third.Edit1->Text(), address);
}

void tst_client::speaksTheLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("captions"); // title, label, the two buttons
    QTest::addColumn<QString>("connected");
    // Qt's own: the log's context menu and the input line's, without
    // their accelerators and shortcuts.
    QTest::addColumn<QStringList>("logMenu");
    QTest::addColumn<QStringList>("inputMenu");
    QTest::addColumn<QString>("ok"); // a message box's button
    QTest::newRow("Serbian") << "sr" << QStringList{"Chat client", "Adresa servera:", "Konekcija", "Prisutni"}
                             << "Povezano sa 127.0.0.1:%1 (nešifrovano)." << QStringList{"Kopiraj", "Izaberi sve"}
                             << QStringList{"Opozovi", "Ponovi", "Iseci", "Kopiraj", "Nalepi", "Obriši", "Izaberi sve"}
                             << "U redu";
    QTest::newRow("English") << "en" << QStringList{"Chat client", "Server address:", "Connect", "People"}
                             << "Connected to 127.0.0.1:%1 (not encrypted)." << QStringList{"Copy", "Select All"}
                             << QStringList{"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"}
                             << "OK";
}

void tst_client::speaksTheLanguage()
{
    QFETCH(QString, language);
    QFETCH(QStringList, captions);
    QFETCH(QString, connected);
    QFETCH(QStringList, logMenu);
    QFETCH(QStringList, inputMenu);
    QFETCH(QString, ok);
    const InLanguage in(language);
    Fixture f;
    QCOMPARE((QStringList{f.form->Caption(), f.form->Label1->Caption(), f.form->KonekcijaButton->Caption(),
                          f.form->PresentButton->Caption()}),
             captions);
    const auto shown = [](QMenu *menu) {
        QStringList texts;
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                texts << action->text().section(u'\t', 0, 0).remove(u'&');
        return texts;
    };
    std::unique_ptr<QMenu> menu(f.form->LogTekst->createStandardContextMenu());
    QCOMPARE(shown(menu.get()), logMenu);
    menu.reset(f.form->Unos->createStandardContextMenu());
    QCOMPARE(shown(menu.get()), inputMenu);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Brelvana"), QString(), QMessageBox::Ok);
    QCOMPARE(box.button(QMessageBox::Ok)->text().remove(u'&'), ok);

    // The server's words are the wire's, in any language: the window
    // still reads its notices and answers with the same commands.
    QVERIFY(f.Connect());
    f.Write("konekcija: 5\r\nime: 6 Ana\r\nprisutni: 5 6\r\n6: bok\r\n");
    QTRY_COMPARE(f.form->PresentList->Items(), (QStringList{"5", "Ana"}));
    QTRY_COMPARE(MemoLines(f.form->LogTekst),
                 (QStringList{connected.arg(f.peer.serverPort()), "konekcija: 5", "ime: 6 Ana", "prisutni: 5 6",
                              "Ana: bok"}));
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/posle\r\n/ime Tester\r\n"));
}

void tst_client::dimmedLines_data()
{
    // What is added, in order: 'd' a dimmed line, 'p' a plain one, '|' the
    // memo shown so far, with the view's cursor put at its start, 'F' as
    // many plain lines as a pass lays out, 'M' as many as it keeps.
    QTest::addColumn<QString>("added");
    // The looks of the last lines; any before them are plain.
    QTest::addColumn<QString>("last");
    QTest::newRow("dimmed, then plain") << "dppdp" << "d--d-";
    // The view's cursor in a dimmed line gives its format to what is
    // appended next.
    QTest::newRow("cursor in a dimmed line") << "dp|pd|p|p" << "d--d--";
    QTest::newRow("over two passes") << "pFdp" << "d-";
    QTest::newRow("dropped before shown") << "dMdp" << "d-";
}

void tst_client::dimmedLines()
{
    QFETCH(QString, added);
    QFETCH(QString, last);
    Fixture f;
    TMemo *log = f.form->LogTekst;
    const auto plain = [log](qsizetype count) {
        for (qsizetype i = 0; i < count; ++i)
            log->Lines.Add(QStringLiteral("obican %1").arg(i));
    };
    for (const QChar step : added) {
        if (step == u'd')
            log->Lines.AddDimmed(QStringLiteral("prigusen"));
        else if (step == u'p')
            plain(1);
        else if (step == u'F')
            plain(TMemo::PassBlocks);
        else if (step == u'M')
            plain(TMemo::MaxLines);
        else {
            log->Flush();
            log->moveCursor(QTextCursor::Start);
        }
    }
    QTRY_COMPARE(log->Pending(), 0);
    const QString looks = Looks(log);
    QCOMPARE(looks.right(last.size()), last);
    QCOMPARE(looks.chopped(last.size()), QString(looks.size() - last.size(), u'-'));
}

// A newcomer gets what was said before it came: dimmed, with the time it
// was said, the date too when not today, and a line after it.
void tst_client::historyShownDimmed()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.Write("konekcija: 5\r\nime: 6 Ana\r\nprisutni: 5 6\r\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 4);
    QSignalSpy notified(f.form->Notifier, &DesktopNotifier::Notified);
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));

    // Summer time in Belgrade: two hours past UTC, the next day already.
    const QDateTime lastYear = QDateTime::fromString(QStringLiteral("2025-06-30T22:30:00Z"), Qt::ISODate);
    f.Write(Kept(1, lastYear, "7 (Vera): davno")
            + Kept(2, Today(0, 1), "ime: 6 Vera") + Kept(3, Today(0, 2), "6 (Vera): jutros") + "kraj istorije: 3\r\n"
            + "6: sada\r\n");
    QTRY_COMPARE(MemoLines(f.form->LogTekst).mid(1),
                 (QStringList{"konekcija: 5", "ime: 6 Ana", "prisutni: 5 6", "01.07.2025. 00:30 7 (Vera): davno",
                              "00:01 ime: 6 Vera", "00:02 6 (Vera): jutros", ClientSession::HistoryEnd, "Ana: sada"}));
    QCOMPARE(Looks(f.form->LogTekst), QStringLiteral("----dddd-"));
    // The past renames nobody, and only what is said now asks for attention.
    QCOMPARE(f.form->PresentList->Items(), (QStringList{"5", "Ana"}));
    QTRY_COMPARE(notified.size(), 1);
    QCOMPARE(notified.first().at(1).toString(), QStringLiteral("Ana: sada"));
    QCOMPARE(f.form->Caption(), QStringLiteral("(1) Chat client"));
    QVERIFY(errors().isEmpty());
}

void tst_client::catchUpAfterReconnect_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("server went away") << false;
    QTest::newRow("button") << true;
}

// Back on a server that keeps the conversation, the window asks at once
// for what came after the last line it showed, and shows each line once.
void tst_client::catchUpAfterReconnect()
{
    QFETCH(bool, byButton);
    Fixture f;
    QVERIFY(f.Connect());
    f.Write("konekcija: 5\r\n" + Kept(3, Today(0, 3), "6: tri") + "kraj istorije: 3\r\n#4 6: \xc4\x8d" "etiri\r\n");
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/posle\r\n/ime Tester\r\n"));
    QTRY_COMPARE(MemoLines(f.form->LogTekst).mid(1),
                 (QStringList{"konekcija: 5", "00:03 6: tri", ClientSession::HistoryEnd, "6: četiri"}));

    if (byButton) {
        QVERIFY(f.Reconnect());
    } else {
        f.remote->close();
        QVERIFY(f.Accept());
    }
    const int shown = f.form->LogTekst->Lines.Count();
    // Before the server has said anything, and before the name.
    got.clear();
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/posle 4\r\n"));
    f.Write("konekcija: 7\r\n" + Kept(3, Today(0, 3), "6: tri") + Kept(4, Today(0, 4), "6: \xc4\x8d" "etiri")
            + Kept(5, Today(0, 5), "6: pet") + "kraj istorije: 5\r\n#6 6: \xc5\xa1" "est\r\n");
    got.clear();
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/ime Tester\r\n"));
    QTRY_COMPARE(MemoLines(f.form->LogTekst).mid(shown),
                 (QStringList{"konekcija: 7", "00:05 6: pet", ClientSession::HistoryEnd, "6: šest"}));
    QVERIFY(errors().isEmpty());
}

// Live lines that come numbered look as they always did, and a number
// shown already is not shown again.
void tst_client::numberedLiveLines()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.Write("konekcija: 5\r\nime: 6 Ana\r\nprisutni: 5 6\r\nkraj istorije: 0\r\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 4);
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));

    f.Write("#1 6: zdravo\r\n#2 ime: 6 Vera\r\n#3 6: opet\u2029drugi red\r\n#3 6: opet\r\n#2 6: staro\r\n"
            "#4 5: moje\r\ndekonekcija: 6\r\n");
    QTRY_COMPARE(MemoLines(f.form->LogTekst).mid(4), (QStringList{"Ana: zdravo", "ime: 6 Vera", "Vera: opet",
                                                                   "Vera: drugi red", "5: moje", "dekonekcija: 6"}));
    QCOMPARE(Looks(f.form->LogTekst), QString(10, u'-'));
    // Each counts as a line did, this client's own none.
    QTRY_COMPARE(f.form->Caption(), QStringLiteral("(5) Chat client"));
    QCOMPARE(f.form->PresentList->Items(), QStringList{"5"});

    QVERIFY(f.Reconnect());
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/posle 4\r\n"));
    QVERIFY(errors().isEmpty());
}

// A server that started over without its history gives lower numbers:
// they are taken, not dropped as seen, the kept ones it shows for them
// (what was said there since) too.
void tst_client::numbersStartOver()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.Write("konekcija: 5\r\nkraj istorije: 50\r\n#51 6: staro\r\n");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 3);
    QVERIFY(f.Reconnect());
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/posle 51\r\n"));
    const int shown = f.form->LogTekst->Lines.Count();
    f.Write("konekcija: 1\r\n" + Kept(1, Today(0, 1), "6: prvo") + Kept(2, Today(0, 2), "6: drugo")
            + "kraj istorije: 2\r\n#3 6: novo\r\n");
    QTRY_COMPARE(MemoLines(f.form->LogTekst).mid(shown), (QStringList{"konekcija: 1", "00:01 6: prvo", "00:02 6: drugo",
                                                                       ClientSession::HistoryEnd, "6: novo"}));
    QVERIFY(f.Reconnect());
    got.clear();
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("/posle 3\r\n"));
    QVERIFY(errors().isEmpty());
}

// An old server would relay the command as text: it never gets one, even
// when what it relays looks like the end of a history.
void tst_client::legacyServerNeverAsked()
{
    Fixture f;
    QVERIFY(f.Connect());
    f.Write("konekcija: 5");
    QTRY_COMPARE(f.form->LogTekst->Lines.Count(), 2);
    f.Write("kraj istorije: 3");
    QTRY_COMPARE(f.form->LogTekst->Lines[2], QStringLiteral("kraj istorije: 3"));
    f.form->Unos->SetText(QStringLiteral("a"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    QByteArray got;
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("a"));

    f.remote->close();
    QVERIFY(f.Accept());
    f.Write("konekcija: 6");
    QTRY_COMPARE(f.form->LogTekst->Lines.Text().endsWith(QStringLiteral("\nkonekcija: 6")), true);
    f.form->Unos->SetText(QStringLiteral("x"));
    QTest::keyClick(f.form->Unos, Qt::Key_Return);
    got.clear();
    QTRY_COMPARE((got += f.ReadRemote()), QByteArray("x"));
    QVERIFY(errors().isEmpty());
}

namespace {

// A TCP hop between a window and its server that the test can cut, as a
// network blip would.
class CuttableLink : public QObject
{
public:
    explicit CuttableLink(quint16 target) : target(target)
    {
        listener.listen(QHostAddress::LocalHost);
        connect(&listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *near = listener.nextPendingConnection()) {
                auto *far = new QTcpSocket(this);
                near->setParent(this);
                far->connectToHost(QHostAddress::LocalHost, this->target);
                const auto pipe = [](QTcpSocket *from, QTcpSocket *to) {
                    connect(from, &QTcpSocket::readyRead, to, [from, to] {
                        if (to->state() == QAbstractSocket::ConnectedState)
                            to->write(from->readAll());
                    });
                };
                pipe(near, far);
                pipe(far, near);
                connect(far, &QTcpSocket::connected, near, [near, far] { far->write(near->readAll()); });
                connect(far, &QTcpSocket::disconnected, near, &QTcpSocket::abort);
                pairs.append(std::make_pair(QPointer<QTcpSocket>(near), QPointer<QTcpSocket>(far)));
            }
        });
    }
    quint16 Port() const { return listener.serverPort(); }
    // Where its next connections go: another server behind the same address.
    void Retarget(quint16 port) { target = port; }
    void Cut()
    {
        for (const auto &[near, far] : std::exchange(pairs, {})) {
            near->abort();
            far->abort();
        }
    }

private:
    QTcpServer listener;
    quint16 target;
    QList<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> pairs;
};

}

// The real server, keeping its conversation: a window cut off while
// others chat comes back by itself and shows every line exactly once.
void tst_client::cutConnectionMissesNothing()
{
    QTemporaryDir dir;
    RelaySettings settings = OnAnyPort();
    settings.History.Path = dir.filePath(QStringLiteral("history.db"));
    // One speaker says a lot here, at once.
    settings.Limits = RelayLimits::Off();
    TServerF server(settings);
    CuttableLink link(server.ServerDsk->Socket->LocalPort());
    TestPeer speaker;
    QVERIFY(speaker.Connect(server.ServerDsk->Socket->LocalPort()));
    QTRY_VERIFY(speaker.Received.contains("kraj istorije: "));
    int said = 0;
    const auto say = [&](int count) {
        QByteArray lines;
        for (int i = 0; i < count; ++i)
            lines += "red " + QByteArray::number(++said) + "\r\n";
        speaker.Send(lines);
    };
    say(3);

    TClientF window(ChatPort::Default, NoTlsPort());
    window.show();
    window.Edit1->SetText(QStringLiteral("127.0.0.1:%1").arg(link.Port()));
    QTest::mouseClick(window.KonekcijaButton, Qt::LeftButton);
    const auto shown = [&window](int n) {
        const QString end = QStringLiteral(": red %1").arg(n);
        const QStringList lines = MemoLines(window.LogTekst);
        return int(std::count_if(lines.cbegin(), lines.cend(), [&end](const QString &l) { return l.endsWith(end); }));
    };
    QTRY_COMPARE(shown(3), 1);
    say(2);
    QTRY_COMPARE(shown(5), 1);

    // Cut twice while the others go on talking, more than a newcomer is
    // shown: only asking for what came after brings it all.
    for (int cut = 0; cut < 2; ++cut) {
        link.Cut();
        say(150);
        QTRY_COMPARE_WITH_TIMEOUT(server.ServerDsk->Socket->ActiveConnections(), 2, 20000);
        say(1);
        QTRY_COMPARE_WITH_TIMEOUT(shown(said), 1, 20000);
    }
    for (int n = 1; n <= said; ++n)
        QVERIFY2(shown(n) == 1, qPrintable(QStringLiteral("red %1 shown %2 times:\n%3")
                                               .arg(n).arg(shown(n)).arg(MemoLines(window.LogTekst).join(u'\n'))));
    QVERIFY(errors().isEmpty());
}

// The server behind the address starts over on a new file while the
// window is away, and says a few lines before it comes back: numbered
// below what the window has seen, they are shown all the same, once.
void tst_client::serverWithANewFile()
{
    QTemporaryDir dir;
    RelaySettings settings = OnAnyPort();
    settings.History.Path = dir.filePath(QStringLiteral("old.db"));
    auto server = std::make_unique<TServerF>(settings);
    CuttableLink link(server->ServerDsk->Socket->LocalPort());
    TestPeer speaker;
    QVERIFY(speaker.Connect(server->ServerDsk->Socket->LocalPort()));
    QTRY_VERIFY(speaker.Received.contains("kraj istorije: "));
    speaker.Send("staro 1\r\nstaro 2\r\nstaro 3\r\nstaro 4\r\nstaro 5\r\n");

    TClientF window(ChatPort::Default, NoTlsPort());
    window.show();
    window.Edit1->SetText(QStringLiteral("127.0.0.1:%1").arg(link.Port()));
    QTest::mouseClick(window.KonekcijaButton, Qt::LeftButton);
    const auto shown = [&window](const QString &text) {
        const QStringList lines = MemoLines(window.LogTekst);
        return int(std::count_if(lines.cbegin(), lines.cend(), [&text](const QString &l) { return l.endsWith(": " + text); }));
    };
    QTRY_COMPARE(shown(QStringLiteral("staro 5")), 1);
    speaker.Send("staro 6\r\n");
    QTRY_COMPARE(shown(QStringLiteral("staro 6")), 1);

    settings.History.Path = dir.filePath(QStringLiteral("new.db"));
    auto fresh = std::make_unique<TServerF>(settings);
    link.Retarget(fresh->ServerDsk->Socket->LocalPort());
    TestPeer other;
    QVERIFY(other.Connect(fresh->ServerDsk->Socket->LocalPort()));
    QTRY_VERIFY(other.Received.contains("kraj istorije: 0"));
    other.Send("novo 1\r\nnovo 2\r\n");
    QTRY_VERIFY(other.Received.contains(": novo 2\r\n"));
    // The old one goes; the window comes back by itself, to the new one.
    server.reset();
    QTRY_COMPARE_WITH_TIMEOUT(fresh->ServerDsk->Socket->ActiveConnections(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(shown(QStringLiteral("novo 2")), 1, 20000);
    other.Send("novo 3\r\n");
    QTRY_COMPARE(shown(QStringLiteral("novo 3")), 1);
    for (const char *text : {"novo 1", "novo 2", "staro 5", "staro 6"})
        QVERIFY2(shown(QString::fromLatin1(text)) == 1, qPrintable(MemoLines(window.LogTekst).join(u'\n')));
    QVERIFY(errors().isEmpty());
}

namespace {

// What a session says, as it says it: its lines with their kinds, and
// who is present.
struct SessionLog
{
    explicit SessionLog(ClientSession &session)
    {
        QObject::connect(&session, &ClientSession::LineShown, &session,
                         [this](const QString &line, ClientSession::LineKind kind) { Lines.append({kind, line}); });
        QObject::connect(&session, &ClientSession::PresentChanged, &session,
                         [this](const QStringList &names) { Present = names; });
        QObject::connect(&session, &ClientSession::Connected, &session, [this](bool byUser) { Connects << byUser; });
    }
    QStringList Of(ClientSession::LineKind kind) const
    {
        QStringList out;
        for (const auto &[k, line] : Lines)
            if (k == kind)
                out << line;
        return out;
    }
    // From the n-th line on.
    QStringList Since(qsizetype n) const
    {
        QStringList out;
        for (qsizetype i = n; i < Lines.size(); ++i)
            out << Lines.at(i).second;
        return out;
    }
    QList<std::pair<ClientSession::LineKind, QString>> Lines;
    QStringList Present;
    QList<bool> Connects;
};

}

// Two sessions with no window on the relay that keeps the conversation:
// the second one's remembered name is taken and it goes by the next, and
// back after a while it is sent only what it missed, each line once.
void tst_client::sessionWithoutAWindow()
{
    QTemporaryDir dir;
    QProcess relay;
    relay.setProcessChannelMode(QProcess::MergedChannels);
    relay.start(QStringLiteral(BRELVANA_RELAY_EXE),
                QStringList{"--port", "0", "--no-announce", "--history", dir.filePath("history.db")} + NoPacing());
    quint16 port = 0;
    QVERIFY(WaitForListeningPort([&] { return relay.peek(1 << 16); }, port));
    using Kind = ClientSession::LineKind;
    using Life = ClientSession::Life;
    ChatSettings::SetName(QStringLiteral("Ana"));
    ClientSession ana(ClientOptions{port, NoTlsPort(), {}}, nullptr);
    ClientSession other(ClientOptions{port, NoTlsPort(), {}}, nullptr);
    SessionLog a(ana), b(other);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);

    ana.Socket->Address = QStringLiteral("127.0.0.1");
    ana.Toggle();
    QCOMPARE(ana.CurrentLife(), Life::Connecting);
    QTRY_COMPARE(a.Present, QStringList{"Ana"});
    QCOMPARE(ana.CurrentLife(), Life::Connected);
    QCOMPARE(a.Connects, QList<bool>{true});
    QCOMPARE(a.Of(Kind::State), QStringList{QStringLiteral("Povezano sa %1 (nešifrovano).").arg(address)});

    other.Socket->Address = QStringLiteral("127.0.0.1");
    other.Toggle();
    QTRY_COMPARE(b.Present, (QStringList{"Ana", "Ana (2)"}));
    QTRY_COMPARE(a.Present, (QStringList{"Ana", "Ana (2)"}));
    QCOMPARE(b.Of(Kind::State), (QStringList{QStringLiteral("Povezano sa %1 (nešifrovano).").arg(address),
                                             "Ime „Ana“ je zauzeto; pokušavam „Ana (2)“.",
                                             "Ovde se zovete „Ana (2)“, jer je „Ana“ zauzeto."}));
    // The name it got instead is not remembered.
    QCOMPARE(ChatSettings::Name(), QStringLiteral("Ana"));

    ana.Send(QStringLiteral("prvo"));
    QTRY_VERIFY(b.Of(Kind::Peer).contains("Ana: prvo"));
    QTRY_VERIFY(a.Of(Kind::Own).contains("Ana: prvo"));
    // A line that names it stands out, and only there.
    ana.Send(QStringLiteral("zdravo, Ana (2)"));
    QTRY_COMPARE(b.Of(Kind::Mention), QStringList{"Ana: zdravo, Ana (2)"});
    QVERIFY(!a.Of(Kind::Mention).contains("Ana: zdravo, Ana (2)"));

    other.Toggle();
    QCOMPARE(other.CurrentLife(), Life::Closed);
    QTRY_COMPARE(b.Of(Kind::State).constLast(), QStringLiteral("Veza sa %1 je prekinuta.").arg(address));
    QTRY_COMPARE(a.Present, QStringList{"Ana"});
    ana.Send(QStringLiteral("drugo"));
    QTRY_VERIFY(a.Of(Kind::Own).contains("Ana: drugo"));

    const qsizetype before = b.Lines.size();
    other.Toggle();
    QTRY_COMPARE(b.Present, (QStringList{"Ana", "Ana (2)"}));
    QTRY_VERIFY(b.Of(Kind::History).contains(ClientSession::HistoryEnd));
    // Only what it missed, with its time, then the line that closes it.
    // (As kept: "N (name): text", the past renaming nobody.)
    QStringList missed;
    for (qsizetype i = before; i < b.Lines.size(); ++i)
        if (b.Lines.at(i).first == Kind::History)
            missed << b.Lines.at(i).second;
    const QString seen = missed.join(u'|');
    QCOMPARE(missed.constLast(), ClientSession::HistoryEnd);
    QCOMPARE(missed.filter(QStringLiteral(" (Ana): drugo")).size(), 1);
    QVERIFY2(missed.filter(QStringLiteral("prvo")).isEmpty(), qPrintable(seen));
    QVERIFY2(!b.Since(before).contains("Ana: prvo"), qPrintable(b.Since(before).join(u'|')));
    QCOMPARE(b.Connects, (QList<bool>{true, true}));
    QVERIFY(errors().isEmpty());

    // The relay gone, the session reconnects by itself: each try is in
    // the log, with the time to the next.
    relay.terminate();
    QVERIFY(relay.waitForFinished(10000));
    QTRY_COMPARE(ana.CurrentLife(), Life::Waiting);
    QVERIFY(ana.Reconnect->Enabled());
    ana.ReconnectTimer(ana.Reconnect);
    QCOMPARE(ana.CurrentLife(), Life::Reconnecting);
    QTRY_COMPARE(ana.CurrentLife(), Life::Waiting);
    QVERIFY(a.Of(Kind::State).constLast().endsWith(QStringLiteral("Novi pokušaj za 2 s.")));
    QVERIFY(errors().isEmpty());
}

// The window takes its encoding as a value: whatever was selected for
// all, it sends and reads in the one it was given.
void tst_client::encodingGivenByValue()
{
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    TClientF form(peer.serverPort(), NoTlsPort(), QStringLiteral("windows-1250"));
    form.show();
    QTest::mouseClick(form.KonekcijaButton, Qt::LeftButton);
    QTRY_VERIFY(peer.hasPendingConnections());
    std::unique_ptr<QTcpSocket> remote(peer.nextPendingConnection());
    QTRY_VERIFY(form.ClientSocket1->Socket.Connection()->Connected());
    form.Unos->SetText(QStringLiteral("čaša"));
    QTest::keyClick(form.Unos, Qt::Key_Return);
    QByteArray got;
    QTRY_COMPARE((got += remote->readAll()), QByteArray("\xe8" "a\x9a" "a"));
    remote->write("\x8e" "uti \xe8" "aj");
    QTRY_COMPARE(MemoLines(form.LogTekst).constLast(), QStringLiteral("Žuti čaj"));
    QVERIFY(errors().isEmpty());
}

QTEST_MAIN(tst_client)
#include "tst_client.moc"
