#include "CodePage.h"
#include "CommandLine.h"
#include "ChatPort.h"
#include "PrintableText.h"
#include "RelayLine.h"
#include "ServiceAnnouncer.h"
#include "TClientSocket.h"

#include <QtTest>

class tst_protocol : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { CodePage::Select(QStringLiteral("UTF-8")); }

    void relayLines_data();
    void relayLines();
    void decoderKeepsSplitCharacters_data();
    void decoderKeepsSplitCharacters();
    void windows1250RoundTrip();
    void unknownEncodingKeepsSelection();
    void unrepresentableCharacters();
    void printable_data();
    void printable();
    void splitAddress_data();
    void splitAddress();
    void commandLine_data();
    void commandLine();
};

void tst_protocol::relayLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("connected") << RelayLine::Connected(300) << "konekcija: 300";
    QTest::newRow("disconnected") << RelayLine::Disconnected(7) << "dekonekcija: 7";
    QTest::newRow("text") << RelayLine::Text(RelayLine::Number(300), "abc") << "300: abc";
    QTest::newRow("crlf kept") << RelayLine::Text("5", "hi\r\n") << "5: hi\r\n";
    QTest::newRow("zero") << RelayLine::Number(0) << "0";
    QTest::newRow("largest handle, unsigned") << RelayLine::Number(4294967295u) << "4294967295";
    // The text is data, never a pattern.
    QTest::newRow("percent signs") << RelayLine::Text("9", "%1 %d %s") << "9: %1 %d %s";
}

void tst_protocol::relayLines()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(line, expected);
}

void tst_protocol::decoderKeepsSplitCharacters_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("utf-8 two-byte") << "UTF-8" << QByteArray("a\xc4\x8d" "b") << QString::fromUtf8("ačb");
    QTest::newRow("utf-8 three-byte") << "UTF-8" << QByteArray("\xe2\x82\xac!") << QString::fromUtf8("€!");
    QTest::newRow("utf-8 four-byte") << "UTF-8" << QByteArray("\xf0\x9f\x98\x80") << QString::fromUtf8("😀");
    QTest::newRow("windows-1250") << "windows-1250" << QByteArray("\xe8\xe6\xf0\x9a\x9e") << QString::fromUtf8("čćđšž");
}

// Every split point of the stream gives the same text when the pieces are
// joined, and no piece shows half a character.
void tst_protocol::decoderKeepsSplitCharacters()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QVERIFY(CodePage::Select(encoding));
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        CodePage::Decoder decoder;
        const QString first = decoder.ToWide(bytes.left(cut));
        const QString second = decoder.ToWide(bytes.mid(cut));
        QCOMPARE(first + second, text);
        QVERIFY2(!first.contains(QChar::ReplacementCharacter), qPrintable(QString::number(cut)));
    }
}

void tst_protocol::windows1250RoundTrip()
{
    QVERIFY(CodePage::Select(QStringLiteral("windows-1250")));
    const QString text = QString::fromUtf8("čćđšž ČĆĐŠŽ");
    const QByteArray wire = CodePage::ToAnsi(text);
    QCOMPARE(wire, QByteArray("\xe8\xe6\xf0\x9a\x9e \xc8\xc6\xd0\x8a\x8e"));
    CodePage::Decoder decoder;
    QCOMPARE(decoder.ToWide(wire), text);
}

void tst_protocol::unknownEncodingKeepsSelection()
{
    QVERIFY(CodePage::Select(QStringLiteral("ISO-8859-2")));
    QVERIFY(!CodePage::Select(QStringLiteral("no-such-encoding")));
    QCOMPARE(CodePage::ToAnsi(QString::fromUtf8("č")), QByteArray("\xe8"));
}

void tst_protocol::unrepresentableCharacters()
{
    QVERIFY(CodePage::Select(QStringLiteral("windows-1250")));
    const QByteArray wire = CodePage::ToAnsi(QString::fromUtf8("a€b😀c"));
    // The euro sign exists in 1250; the emoji does not and is replaced.
    QVERIFY(wire.startsWith("a\x80" "b"));
    QVERIFY(wire.endsWith("c"));
    QVERIFY(!wire.contains('\0'));
}

void tst_protocol::printable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "7: abc" << "7: abc";
    QTest::newRow("crlf is one break") << "7: hi\r\n" << "7: hi\n";
    QTest::newRow("lone cr") << "a\rb" << QString::fromUtf8("a␍b");
    QTest::newRow("tab kept") << "a\tb" << "a\tb";
    QTest::newRow("escape sequence") << "\x1b[2J" << QString::fromUtf8("␛[2J");
    QTest::newRow("nul") << QString(QChar(0)) + "x" << QString::fromUtf8("␀x");
    QTest::newRow("bell and delete") << "\a\x7f" << QString::fromUtf8("␇␡");
    QTest::newRow("c1 control") << QString(QChar(0x9b)) << QString(QChar::ReplacementCharacter);
    QTest::newRow("letters") << QString::fromUtf8("čćđšž") << QString::fromUtf8("čćđšž");
}

void tst_protocol::printable()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(PrintableText(text), shown);
}

void tst_protocol::splitAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("dotted") << "127.0.0.1" << true << "127.0.0.1" << 23;
    QTest::newRow("name") << "localhost" << true << "localhost" << 23;
    QTest::newRow("with port") << "192.168.0.7:2323" << true << "192.168.0.7" << 2323;
    QTest::newRow("v6 literal") << "::1" << true << "::1" << 23;
    QTest::newRow("v6 with port") << "[::1]:2323" << true << "::1" << 2323;
    QTest::newRow("empty") << "" << false << "" << 0;
    QTest::newRow("port not a number") << "host:abc" << false << "" << 0;
    QTest::newRow("port zero") << "host:0" << false << "" << 0;
    QTest::newRow("port too big") << "host:65536" << false << "" << 0;
    QTest::newRow("port only") << ":2323" << false << "" << 0;
    QTest::newRow("unclosed bracket") << "[::1" << false << "" << 0;
}

void tst_protocol::splitAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QString host;
    quint16 port = 0;
    QCOMPARE(TClientSocket::SplitAddress(address, 23, host, port), valid);
    if (valid) {
        QTEST(host, "host");
        QTEST(int(port), "port");
    }
}

void tst_protocol::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("exits");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("headless");
    QTest::newRow("none") << QStringList{} << false << 0 << 23 << false;
    QTest::newRow("port") << QStringList{"--port", "2323"} << false << 0 << 2323 << false;
    QTest::newRow("headless") << QStringList{"--headless", "--port", "0"} << false << 0 << 0 << true;
    QTest::newRow("encoding") << QStringList{"--encoding", "windows-1250"} << false << 0 << 23 << false;
    QTest::newRow("help") << QStringList{"--help"} << true << 0 << 23 << false;
    QTest::newRow("version") << QStringList{"--version"} << true << 0 << 23 << false;
    QTest::newRow("bad port") << QStringList{"--port", "70000"} << true << 2 << 23 << false;
    QTest::newRow("port not a number") << QStringList{"--port", "x"} << true << 2 << 23 << false;
    QTest::newRow("unknown encoding") << QStringList{"--encoding", "klingon"} << true << 2 << 23 << false;
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << true << 2 << 23 << false;
    QTest::newRow("stray argument") << QStringList{"server"} << true << 2 << 23 << false;
    QTest::newRow("server window") << QStringList{"--server", "--port", "0"} << false << 0 << 0 << false;
    QTest::newRow("not announced") << QStringList{"--headless", "--no-announce"} << false << 0 << 23 << true;
    QTest::newRow("server window and headless") << QStringList{"--server", "--headless"} << true << 2 << 23 << false;
}

void tst_protocol::commandLine()
{
    QFETCH(QStringList, arguments);
    arguments.prepend(QStringLiteral("brelvana"));
    const CommandLine options = CommandLine::Parse(arguments);
    QTEST(options.Exit, "exits");
    QTEST(options.ExitCode, "exitCode");
    if (!options.Exit) {
        QTEST(int(options.Port), "port");
        QTEST(int(ChatPort::Get()), "port");
        QTEST(options.Headless, "headless");
        QCOMPARE(options.Server, arguments.contains(QStringLiteral("--server")));
        QCOMPARE(options.Announce, !arguments.contains(QStringLiteral("--no-announce")));
        QCOMPARE(ServiceAnnouncer::Enabled(), options.Announce);
    }
    if (options.ExitCode != 0)
        QVERIFY(options.Output.startsWith(QStringLiteral("brelvana: ")));
}

QTEST_GUILESS_MAIN(tst_protocol)
#include "tst_protocol.moc"
