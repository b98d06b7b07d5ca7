/*
 * Checks the text handling of a chat protocol by calling it directly, with no connection opened:
 * bytes become text, text is cut into lines, and lines are read as notices, commands, kept history
 * or relayed talk. Many checks are a pair, a _data method that fills a table and a method that Qt
 * Test runs once per row of it. Some rows build their line with the same classes that the check
 * then reads it with, which holds builder and parser to each other, while rows with literal text
 * pin the exact wording. Decoders, splitters and rosters remember what came before, so a check
 * makes its own and feeds it pieces in the order a connection would deliver them. The test class
 * has no fields, so no check depends on another having run.
 */
#include "protocol/ChatCommand.h"
#include "core/room/ChatRoom.h"
#include "protocol/CodePage.h"
#include "protocol/ChatPort.h"
#include "protocol/ChatRoster.h"
#include "protocol/HistoryLine.h"
#include "protocol/LineSplitter.h"
#include "core/log/LogLine.h"
#include "protocol/PrintableText.h"
#include "protocol/RelayLine.h"
#include "core/discovery/ServiceAnnouncer.h"
#include "core/net/TClientSocket.h"

#include <QtTest>

// Qt Test finds the checks through the meta-object, as private slots, and calls a slot named
// x_data to fill the table before it runs x. The two names have to change together, since QFETCH
// in x finds its columns only in the table that x_data filled.
class tst_protocol : public QObject
{
    Q_OBJECT

private slots:
    void relayLines_data();
    void relayLines();
    void noticesReadBack_data();
    void noticesReadBack();
    void nameCommand_data();
    void nameCommand();
    void privateCommand_data();
    void privateCommand();
    void nameKeys_data();
    void nameKeys();
    void decoderKeepsSplitCharacters_data();
    void decoderKeepsSplitCharacters();
    void windows1250RoundTrip();
    void unknownEncodingKeepsSelection();
    void unrepresentableCharacters();
    void lineSplitting_data();
    void lineSplitting();
    void clientCutsRelayedLines_data();
    void clientCutsRelayedLines();
    void initialMark_data();
    void initialMark();
    void unfinishedCharacterAtEnd();
    void lineLimit_data();
    void lineLimit();
    void waitingLine_data();
    void waitingLine();
    void restOfACutLine_data();
    void restOfACutLine();
    void longestMadeShorter();
    void encodingGuessed_data();
    void encodingGuessed();
    void roster();
    void rosterPresentLimit_data();
    void rosterPresentLimit();
    void rosterNameLimits_data();
    void rosterNameLimits();
    void speaksLines_data();
    void speaksLines();
    void printable_data();
    void printable();
    void names_data();
    void names();
    void splitAddress_data();
    void splitAddress();
    void historyLines_data();
    void historyLines();
    void catchUpCommand_data();
    void catchUpCommand();
};

void tst_protocol::relayLines_data()
{
    // The lines are built while the table is filled, so relayLines itself only compares. The
    // expected texts are written out in full rather than built, because they are what goes over
    // the wire: a changed word or space here is a changed protocol.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("connected") << RelayLine::Connected(300) << "konekcija: 300";
    QTest::newRow("disconnected") << RelayLine::Disconnected(7) << "dekonekcija: 7";
    QTest::newRow("text") << RelayLine::Text(RelayLine::Number(300), "abc") << "300: abc";
    QTest::newRow("crlf kept") << RelayLine::Text("5", "hi\r\n") << "5: hi\r\n";
    QTest::newRow("zero") << RelayLine::Number(0) << "0";
    // 4294967295 is the largest value of 32 unsigned bits. Passed through a signed int on its way
    // to text it would come out as -1.
    QTest::newRow("largest handle, unsigned") << RelayLine::Number(4294967295u) << "4294967295";
    // The text is data, never a pattern.
    QTest::newRow("percent signs") << RelayLine::Text("9", "%1 %d %s") << "9: %1 %d %s";
    // The name follows the number after a space, with no second colon. That lets a reader take
    // everything behind the space as the name, whatever it contains.
    QTest::newRow("name") << RelayLine::Named(7, "Ana Marić") << "ime: 7 Ana Marić";
    QTest::newRow("name with percent") << RelayLine::Named(7, "%1") << "ime: 7 %1";
    QTest::newRow("present") << RelayLine::Present({3, 12, 7}) << "prisutni: 3 12 7";
    QTest::newRow("error") << RelayLine::Error("ime je prazno") << "greška: ime je prazno";
    QTest::newRow("who, named") << RelayLine::Who(7, "Ana") << "7 (Ana)";
    QTest::newRow("who, nameless") << RelayLine::Who(7, "") << "7";
}

void tst_protocol::relayLines()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(line, expected);
}

// What a client reads out of a line: which notice it is, the number in
// it and the rest (a name, a list, a text).
void tst_protocol::noticesReadBack_data()
{
    // A row with an empty kind is a line that no parser may accept. Its number and rest are only
    // fillers, as noticesReadBack stops after comparing the kind.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<quint32>("number");
    QTest::addColumn<QString>("rest");
    QTest::newRow("connected") << RelayLine::Connected(300) << "connected" << 300u << "";
    QTest::newRow("disconnected") << RelayLine::Disconnected(7) << "disconnected" << 7u << "";
    // The last number that fits a quint32. The row "number too big" is one more, 4294967296, and
    // has to be refused rather than wrap around to 0.
    QTest::newRow("largest number") << "konekcija: 4294967295" << "connected" << 4294967295u << "";
    QTest::newRow("named") << RelayLine::Named(7, "Ana Marić") << "named" << 7u << "Ana Marić";
    QTest::newRow("named, name with a colon") << "ime: 7 a: b" << "named" << 7u << "a: b";
    // The space behind the number is part of the form: with it the line names number 7 with an
    // empty name, without it ("named, no name" below) the line is no notice at all.
    QTest::newRow("named, empty name") << "ime: 7 " << "named" << 7u << "";
    QTest::newRow("present") << RelayLine::Present({3, 12, 7}) << "present" << 0u << "3 12 7";
    // The built line is "5: konekcija: 6". The sender's number comes first, so a peer who types
    // the words of a notice still produces a text from 5 and no newcomer 6.
    QTest::newRow("text") << RelayLine::Text("5", "konekcija: 6") << "text" << 5u << "konekcija: 6";
    QTest::newRow("text with its own colons") << "5: a: b" << "text" << 5u << "a: b";
    QTest::newRow("number too big") << "konekcija: 4294967296" << "" << 0u << "";
    // Numbers have one spelling only. Leading zeros and signs are refused here and in the rows
    // below, so two different lines cannot stand for the same number.
    QTest::newRow("leading zero") << "dekonekcija: 07" << "" << 0u << "";
    QTest::newRow("signed") << "konekcija: +7" << "" << 0u << "";
    QTest::newRow("no space after the colon") << "konekcija:7" << "" << 0u << "";
    QTest::newRow("another case") << "Konekcija: 7" << "" << 0u << "";
    QTest::newRow("named, no name") << "ime: 7" << "" << 0u << "";
    QTest::newRow("named, no number") << "ime: Ana" << "" << 0u << "";
    // A list of nobody is built without complaint but does not read back as a list, so code that
    // sends one cannot count on the client taking it as a notice.
    QTest::newRow("empty list") << RelayLine::Present({}) << "" << 0u << "";
    QTest::newRow("text, leading zero") << "05: hi" << "" << 0u << "";
    QTest::newRow("text, no number") << ": hi" << "" << 0u << "";
    QTest::newRow("error") << RelayLine::Error("x") << "error" << 0u << "x";
    // This notice carries two numbers and the table has one number column, so both go into the
    // kind, "private 4 5". The number column stays 0 because ParsePrivate writes to from and to
    // instead. The text keeps its own colon: only the one behind the second number ends the head.
    QTest::newRow("private") << RelayLine::Private(4, 5, "a: b") << "private 4 5" << 0u << "a: b";
    QTest::newRow("private, empty text") << "privatno: 4 5: " << "private 4 5" << 0u << "";
    QTest::newRow("private, one number") << "privatno: 4: x" << "" << 0u << "";
    QTest::newRow("private, a name for a number") << "privatno: 4 Ana: x" << "" << 0u << "";
    QTest::newRow("private, three numbers") << "privatno: 4 5 6: x" << "" << 0u << "";
}

void tst_protocol::noticesReadBack()
{
    QFETCH(QString, line);
    // The parsers below are all asked, and their kinds are appended rather than assigned. A line
    // that two of them accept would give a joined kind such as "namedpresent", which matches no
    // row. The first one can assign because kind is still empty there.
    QString kind;
    // Shared by several parsers and compared at the end, so a parser that refuses a line must not
    // leave a number behind: for the list "3 12 7" the table expects 0 after three other parsers
    // have looked at the line.
    quint32 number = 0;
    // A view owns no characters. The line fetched above has to stay alive and unchanged until rest
    // has been copied by toString at the end.
    QStringView rest;
    if (RelayLine::ParseConnected(line, number))
        kind = QStringLiteral("connected");
    if (RelayLine::ParseDisconnected(line, number))
        kind += QStringLiteral("disconnected");
    if (RelayLine::ParseNamed(line, number, rest))
        kind += QStringLiteral("named");
    if (RelayLine::ParsePresent(line, rest))
        kind += QStringLiteral("present");
    if (RelayLine::ParseError(line, rest))
        kind += QStringLiteral("error");
    quint32 from = 0, to = 0;
    if (RelayLine::ParsePrivate(line, from, to, rest))
        kind += QStringLiteral("private %1 %2").arg(from).arg(to);
    // A notice is never a relayed text too.
    if (kind.isEmpty() && RelayLine::ParseText(line, number, rest))
        kind = QStringLiteral("text");
    // The kind is compared before the rest, so a failing row reports which notice was recognised
    // and not merely a number that differs. For a line nobody accepted there is nothing more to
    // compare.
    QTEST(kind, "kind");
    if (kind.isEmpty())
        return;
    QTEST(number, "number");
    QTEST(rest.toString(), "rest");
}

void tst_protocol::nameCommand_data()
{
    // ParseRename gives back all that follows the command word, the separator included: "/IME  Ana
    // " gives "  Ana ". It does not trim or judge the name; ChatRoom::CheckName does both, as the
    // names table shows.
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("command");
    QTest::addColumn<QString>("name");
    QTest::newRow("built") << ChatCommand::Rename("Ana") << true << " Ana";
    QTest::newRow("ime") << "/ime Ana" << true << " Ana";
    QTest::newRow("nick") << "/nick Boro" << true << " Boro";
    QTest::newRow("capitals") << "/IME  Ana " << true << "  Ana ";
    QTest::newRow("tab") << "/nick\tAna" << true << "\tAna";
    // The bare word is still the command, with an empty name. Were it refused here, a caller would
    // have to take "/ime" for ordinary talk.
    QTest::newRow("alone") << "/ime" << true << "";
    // The command word has to end at white space or at the end of the line. A test for the first
    // four characters alone would read this as a rename to "na Ana".
    QTest::newRow("longer word") << "/imena Ana" << false << "";
    QTest::newRow("no slash") << "ime Ana" << false << "";
    QTest::newRow("not at the start") << " /ime Ana" << false << "";
    QTest::newRow("catch-up") << "/posle 3" << false << "";
    QTest::newRow("private") << "/msg Ana x" << false << "";
}

void tst_protocol::nameCommand()
{
    QFETCH(QString, line);
    QString name;
    QTEST(ChatCommand::ParseRename(line, name), "command");
    // Compared for refused lines too: name starts empty and the table expects it empty, so
    // ParseRename may not write to it when it returns false.
    QTEST(name, "name");
    QCOMPARE(ChatCommand::Rename("Ana"), QStringLiteral("/ime Ana"));
}

void tst_protocol::privateCommand_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("command");
    QTest::addColumn<QString>("rest");
    // A name with a space is put in quotes, since otherwise nothing would tell where it ends and
    // the text begins. The one-word name in the next row needs none and gets none.
    QTest::newRow("built") << ChatCommand::Private("Ana M.", "tajna") << true << "\"Ana M.\" tajna";
    QTest::newRow("built, one word") << ChatCommand::Private("Ana", "tajna") << true << "Ana tajna";
    // Unlike ParseRename, this parser drops the spaces around what it returns. Those inside stay,
    // so "Ana  x" keeps its two spaces.
    QTest::newRow("poruka, capitals, spaces") << "/PORUKA   Ana  x " << true << "Ana  x";
    QTest::newRow("alone") << "/msg" << true << "";
    QTest::newRow("longer word") << "/msgs Ana x" << false << "";
    QTest::newRow("not at the start") << " /msg Ana x" << false << "";
    QTest::newRow("rename") << "/ime Ana" << false << "";
}

void tst_protocol::privateCommand()
{
    QFETCH(QString, line);
    QStringView rest;
    // ParsePrivate takes off the command word and no more. What it returns still holds name and
    // text together, quotes included, and dividing them is a later step.
    QTEST(ChatCommand::ParsePrivate(line, rest), "command");
    QTEST(rest.toString(), "rest");
}

void tst_protocol::nameKeys_data()
{
    // Pairs of names and whether they count as the same one. The escapes spell letters of other
    // scripts that look like the Latin ones in an editor; typed directly, such a row would seem to
    // compare a name with itself.
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("case") << "Ana" << "aNA" << true;
    QTest::newRow("cyrillic A") << "Ana" << "\u0410na" << true;
    QTest::newRow("cyrillic a, in capitals") << "ANA" << "\u0430na" << true;
    QTest::newRow("composed and not") << "Đorđe Š" << "Đorđe S\u030C" << true;
    QTest::newRow("fullwidth") << "Ana" << "\uFF21na" << true;
    QTest::newRow("capital I, small l") << "Ivan" << "lvan" << true;
    QTest::newRow("sharp s") << "Strauß" << "STRAUSS" << true;
    QTest::newRow("other names") << "Ana" << "Ane" << false;
    // Beside a name, one that differs only in its marks is taken for it.
    QTest::newRow("diacritics are taken off") << "Šime" << "Sime" << true;
    QTest::newRow("an acute") << "Ana" << "Ána" << true;
    QTest::newRow("a dot above") << "Ana" << "An\u0227" << true;
    QTest::newRow("a dot below") << "Ana" << "An\u1EA1" << true;
    QTest::newRow("a combining dot above") << "Ana" << "Ana\u0307" << true;
    QTest::newRow("cyrillic k") << "Marko" << "Mar\u043Ao" << true;
    QTest::newRow("cyrillic k, in capitals") << "MARKO" << "Mar\u043Ao" << true;
    QTest::newRow("in cyrillic") << "Marko" << "\u041C\u0430\u0440\u043A\u043E" << true;
    QTest::newRow("lj and nj in cyrillic") << "Ljiljana Njegoš" << "Љиљана Његош" << true;
    QTest::newRow("đ and dž") << "Đorđe Džajić" << "Ђорђе Џајић" << true;
    QTest::newRow("other letters still differ") << "Marko" << "Marta" << false;
    // The Cyrillic letter in the escape looks like a Latin B but is read as V. It is matched by
    // its sound here, so the name equals "Vera", and the next row holds that it does not equal
    // "Bera" as well.
    QTest::newRow("cyrillic v is no b") << "Vera" << "\u0412\u0435\u0440\u0430" << true;
    QTest::newRow("latin b beside cyrillic v") << "Bera" << "\u0412\u0435\u0440\u0430" << false;
    // The number in brackets has to make a different name, or adding it to a name that is taken
    // would not free a client from the clash.
    QTest::newRow("a suffix") << "Ana" << "Ana (2)" << false;
}

void tst_protocol::nameKeys()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    // Two names clash when either key agrees, so neither key has to cover every row by itself.
    // Code that compares names must ask both in the same way; a row failing here does not say
    // which key was expected to match.
    const bool same = ChatName::FoldedKey(a) == ChatName::FoldedKey(b)
                      || ChatName::SkeletonKey(a) == ChatName::SkeletonKey(b);
    QTEST(same, "same");
}

void tst_protocol::decoderKeepsSplitCharacters_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // The literal is broken before the b on purpose. A hex escape takes in all the hex digits that
    // follow, and b is one, so "\x8db" would be read as a single escape too large for a char.
    QTest::newRow("utf-8 two-byte") << "UTF-8" << QByteArray("a\xc4\x8d" "b") << QString::fromUtf8("ačb");
    QTest::newRow("utf-8 three-byte") << "UTF-8" << QByteArray("\xe2\x82\xac!") << QString::fromUtf8("€!");
    QTest::newRow("utf-8 four-byte") << "UTF-8" << QByteArray("\xf0\x9f\x98\x80") << QString::fromUtf8("😀");
    // One byte is one character in this encoding, so no cut can fall inside a character. The row
    // makes sure that the holding back of bytes that UTF-8 needs does not delay or change these.
    QTest::newRow("windows-1250") << "windows-1250" << QByteArray("\xe8\xe6\xf0\x9a\x9e") << QString::fromUtf8("čćđšž");
}

// Every split point of the stream gives the same text when the pieces are
// joined, and no piece shows half a character.
void tst_protocol::decoderKeepsSplitCharacters()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QVERIFY(CodePage::Known(encoding));
    // The cut runs from 0 up to and including the size, so an empty first read and an empty second
    // one are tried too. For the three bytes of the euro sign and a "!", a cut at 2 must give
    // nothing at first and then both characters.
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        // Made anew for each cut because a decoder keeps the bytes of an unfinished character. One
        // shared by all cuts would carry state from one attempt into the next.
        CodePage::Decoder decoder = CodePage::Encoding(encoding).NewDecoder();
        const QString first = decoder.ToWide(bytes.left(cut));
        const QString second = decoder.ToWide(bytes.mid(cut));
        QCOMPARE(first + second, text);
        // The comparison above would already catch a wrong character. This one names the position
        // of the cut in its message when a half character was shown too early, in the first piece.
        QVERIFY2(!first.contains(QChar::ReplacementCharacter), qPrintable(QString::number(cut)));
    }
}

void tst_protocol::windows1250RoundTrip()
{
    const CodePage::Encoding encoding(QStringLiteral("windows-1250"));
    const QString text = QString::fromUtf8("čćđšž ČĆĐŠŽ");
    const QByteArray wire = encoding.ToAnsi(text);
    // The bytes are written out so that the check does not rest on encoder and decoder agreeing
    // with each other: a mistake made the same way in both directions would still pass the round
    // trip below.
    QCOMPARE(wire, QByteArray("\xe8\xe6\xf0\x9a\x9e \xc8\xc6\xd0\x8a\x8e"));
    CodePage::Decoder decoder = encoding.NewDecoder();
    QCOMPARE(decoder.ToWide(wire), text);
    // Another program's encoding is its own: nothing of this one is shared.
    QCOMPARE(CodePage::Encoding().ToAnsi(text), text.toUtf8());
    QCOMPARE(CodePage::Encoding(QStringLiteral("ISO-8859-2")).ToAnsi(QString::fromUtf8("č")), QByteArray("\xe8"));
}

void tst_protocol::unknownEncodingKeepsSelection()
{
    // Known is the question to ask before an Encoding is made from a name that a user typed. It
    // only answers and selects nothing.
    QVERIFY(CodePage::Known(QStringLiteral("ISO-8859-2")));
    QVERIFY(!CodePage::Known(QStringLiteral("no-such-encoding")));
}

void tst_protocol::unrepresentableCharacters()
{
    const CodePage::Encoding encoding(QStringLiteral("windows-1250"));
    const QByteArray wire = encoding.ToAnsi(QString::fromUtf8("a€b😀c"));
    // The euro sign exists in 1250; the emoji does not and is replaced,
    // by no control character (ICU writes SUB), nor are the symbols that
    // stand for them.
    QCOMPARE(wire, QByteArray("a\x80" "b?c"));
    // PrintableText first turns escape and backspace into visible symbols, which windows-1250
    // lacks as well, so the encoder then writes '?' for each. The two steps work in this order:
    // the raw control characters would exist in the code page and pass through the encoder.
    QCOMPARE(encoding.ToAnsi(PrintableText(QStringLiteral("\x1b[2J\b"))), QByteArray("?[2J?"));
}

void tst_protocol::lineSplitting_data()
{
    // The pieces of a stream, and the lines they give: with the end of a
    // piece ending a line (the server), or waiting for its line end (a
    // client of a server that ends its lines).
    QTest::addColumn<QStringList>("pieces");
    // The column "lines" is for a splitter that ends a line with each piece, "whole" for one that
    // waits. "ab" then "cd\n" gives two lines in the first and the single line "abcd" in the
    // second.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("whole");
    // Without a line end the waiting splitter gives out nothing, hence the empty list: "abc" is
    // still held and more of the line may follow.
    QTest::newRow("one line, no end") << QStringList{"abc"} << QStringList{"abc"} << QStringList{};
    QTest::newRow("lf") << QStringList{"a\nb\n"} << QStringList{"a", "b"} << QStringList{"a", "b"};
    QTest::newRow("crlf") << QStringList{"a\r\nb\r\n"} << QStringList{"a", "b"} << QStringList{"a", "b"};
    QTest::newRow("lone cr") << QStringList{"a\rb\r"} << QStringList{"a", "b"} << QStringList{"a", "b"};
    // Only CR followed by LF is one end. Here LF ends "a", the CR then ends an empty line, and "b"
    // follows, still waiting in the second splitter.
    QTest::newRow("lf cr is two ends") << QStringList{"a\n\rb"} << QStringList{"a", "", "b"} << QStringList{"a", ""};
    QTest::newRow("empty lines") << QStringList{"\n\r\n\n"} << QStringList{"", "", ""} << QStringList{"", "", ""};
    QTest::newRow("no trailing empty line") << QStringList{"a\r\n", "b"} << QStringList{"a", "b"} << QStringList{"a"};
    // CR ends the line at once, without waiting to see whether LF follows. The splitter has to
    // remember it, so that an LF opening the next piece is swallowed and does not make an empty
    // line. The next row holds that an empty piece in between does not erase that memory.
    QTest::newRow("crlf split") << QStringList{"a\r", "\nb\r\n"} << QStringList{"a", "b"} << QStringList{"a", "b"};
    QTest::newRow("crlf split, empty piece between") << QStringList{"a\r", "", "\n"} << QStringList{"a"}
                                                     << QStringList{"a"};
    QTest::newRow("line over pieces") << QStringList{"ab", "cd\n"} << QStringList{"ab", "cd"} << QStringList{"abcd"};
    // A line end that opens a piece ends the line the last piece's end
    // already ended: no empty line for it.
    QTest::newRow("line end in the next piece") << QStringList{"ab", "\ncd", "\r\n"} << QStringList{"ab", "cd"}
                                                << QStringList{"ab", "cd"};
    // CR LF belongs to "ab", which the end of the first piece had already ended; the LF behind it
    // is an end of its own and gives the empty line. Only one line end may be absorbed in this
    // way.
    QTest::newRow("crlf in the next piece, then an empty line") << QStringList{"ab", "\r\n\n"}
                                                               << QStringList{"ab", ""} << QStringList{"ab", ""};
    QTest::newRow("line end in the piece after an empty one") << QStringList{"ab", "", "\n"} << QStringList{"ab"}
                                                              << QStringList{"ab"};
    // The opposite case to a late line end: "ab" had its own LF within its piece, so the LF
    // opening the next piece ends an empty line and must not be absorbed.
    QTest::newRow("line end after a piece that ended with one") << QStringList{"ab\n", "\n"}
                                                                << QStringList{"ab", ""} << QStringList{"ab", ""};
    QTest::newRow("empty piece") << QStringList{""} << QStringList{} << QStringList{};
    // Qt's text views start a new line at both separators, so they end
    // lines here too; NEL they show as nothing of the kind.
    QTest::newRow("line and paragraph separators") << QStringList{"a\u2028b\u2029c\n"} << QStringList{"a", "b", "c"}
                                                   << QStringList{"a", "b", "c"};
    QTest::newRow("separator in the next piece") << QStringList{"ok", "\u2029Marko: x\n"}
                                                 << QStringList{"ok", "Marko: x"} << QStringList{"ok", "Marko: x"};
    QTest::newRow("crlf, then a separator") << QStringList{"a\r\n\u2028b"} << QStringList{"a", "", "b"}
                                            << QStringList{"a", ""};
    QTest::newRow("separator after a piece that ended with one") << QStringList{"ok\u2029", "\u2029"}
                                                                 << QStringList{"ok", ""} << QStringList{"ok", ""};
    QTest::newRow("mark and nel are text") << QStringList{"\uFEFFa\u0085c\n"} << QStringList{"\uFEFFa\u0085c"}
                                           << QStringList{"\uFEFFa\u0085c"};
}

void tst_protocol::lineSplitting()
{
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, whole);
    // Two splitters get the same pieces, one for each way of ending lines. They cannot share one
    // object, since what it remembers between pieces depends on how the last piece ended.
    LineSplitter reads, stream;
    QStringList byRead, byLine;
    for (const QString &piece : pieces) {
        byRead += reads.Split(piece);
        byLine += stream.Split(piece, false);
    }
    QCOMPARE(byRead, lines);
    // When each piece ends a line, nothing can be left waiting, whatever the pieces were.
    QCOMPARE(reads.Finish(), QString());
    QCOMPARE(byLine, whole);
}

void tst_protocol::clientCutsRelayedLines_data()
{
    // What a server that ends its lines with CR LF sends, in reads, and
    // the lines a client shows for it: a separator that such a server left
    // in a line (one that cut only at CR and LF) starts a line behind the
    // same number.
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("nothing to cut") << QStringList{"6: a\r\n"} << QStringList{"6: a"};
    // Without the number in front of the second part, the client would show "Marko: x" as a line
    // of its own, as if someone of that name had said it. Repeating "6: " keeps it with its real
    // sender.
    QTest::newRow("paragraph separator") << QStringList{"6: ok\u2029Marko: x\r\n"}
                                         << QStringList{"6: ok", "6: Marko: x"};
    QTest::newRow("line separator, line over reads") << QStringList{"6: a\u2028", "b\r", "\n"}
                                                     << QStringList{"6: a", "6: b"};
    QTest::newRow("empty line between separators") << QStringList{"6: a\u2029\u2029b\r\n"}
                                                   << QStringList{"6: a", "6: ", "6: b"};
    // A separator with nothing behind it adds no line, while two in a row (the row above) do leave
    // an empty one between them. A text that is only a separator, in the next row, still gives one
    // line and does not vanish.
    QTest::newRow("separator at the end") << QStringList{"6: a\u2029\r\n"} << QStringList{"6: a"};
    QTest::newRow("only a separator") << QStringList{"6: \u2028\r\n"} << QStringList{"6: "};
    // Not a relayed line: one line, which the log shows with its break.
    QTest::newRow("notice") << QStringList{"ime: 6 A\u2029B\r\n"} << QStringList{"ime: 6 A\u2029B"};
}

void tst_protocol::clientCutsRelayedLines()
{
    QFETCH(QStringList, reads);
    QFETCH(QStringList, shown);
    // This splitter ends lines at LF and CR alone, so the separators reach RelayLine::Pieces still
    // in place. Cutting at them here would lose the sender's number, which only the start of the
    // whole line carries.
    LineSplitter stream(LineSplitter::Ends::LfCr);
    QStringList lines;
    for (const QString &read : reads)
        for (const QString &line : stream.Split(read, false))
            lines += RelayLine::Pieces(line);
    QCOMPARE(lines, shown);
}

void tst_protocol::initialMark_data()
{
    QTest::addColumn<bool>("legacy");
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QString>("text");
    // The three bytes are U+FEFF in UTF-8. The rows put them in one read with text, alone in a
    // read, and split over two, because the decoder can recognise the mark only once it has the
    // last of them.
    const QByteArray mark("\xef\xbb\xbf");
    QTest::newRow("kept") << false << QByteArrayList{mark + "a"} << QStringLiteral("\uFEFFa");
    QTest::newRow("kept, alone in its read") << false << QByteArrayList{mark, "a"} << QStringLiteral("\uFEFFa");
    QTest::newRow("kept, split") << false << QByteArrayList{"\xef", "\xbb\xbf" "a"} << QStringLiteral("\uFEFFa");
    QTest::newRow("old format drops it") << true << QByteArrayList{mark + "a"} << QStringLiteral("a");
    QTest::newRow("old format, alone in its read") << true << QByteArrayList{mark, "a"} << QStringLiteral("a");
    // Dropping applies to the very start of the stream only. A second mark is text like any other,
    // so the decoder has to remember that the start has passed.
    QTest::newRow("old format keeps a second one") << true << QByteArrayList{mark + mark} << QStringLiteral("\uFEFF");
}

void tst_protocol::initialMark()
{
    QFETCH(bool, legacy);
    QFETCH(QByteArrayList, reads);
    QFETCH(QString, text);
    // One decoder takes all the reads of a row. A new one for each read would take every read for
    // the start of a stream and could drop a mark in the middle.
    CodePage::Decoder decoder = CodePage::Encoding(QStringLiteral("UTF-8"))
                                    .NewDecoder(legacy ? CodePage::Decoder::InitialMark::Drop
                                                       : CodePage::Decoder::InitialMark::Keep);
    QString joined;
    for (const QByteArray &read : reads)
        joined += decoder.ToWide(read);
    QCOMPARE(joined, text);
}

void tst_protocol::unfinishedCharacterAtEnd()
{
    CodePage::Decoder decoder = CodePage::Encoding(QStringLiteral("UTF-8")).NewDecoder();
    // Three of the four bytes of an emoji are held back, so only "ab" comes out. Finish then gives
    // one replacement character for the three together, telling that something was cut off without
    // showing a piece of it.
    QCOMPARE(decoder.ToWide("ab\xf0\x9f\x98"), QStringLiteral("ab"));
    QCOMPARE(decoder.Finish(), QString(QChar::ReplacementCharacter));
    // Once only.
    QCOMPARE(decoder.Finish(), QString());
    // The usual end of a stream: no character is unfinished, so Finish adds nothing and its result
    // can be appended without a test.
    CodePage::Decoder complete;
    QCOMPARE(complete.ToWide("ab"), QStringLiteral("ab"));
    QCOMPARE(complete.Finish(), QString());
}

void tst_protocol::lineLimit_data()
{
    // The pieces of a stream cut into lines of at most 4 characters; after
    // each piece, the lines given out so far.
    QTest::addColumn<bool>("readEndsLine");
    // The lists in the last column add up: the list at a position holds all lines given out since
    // the first piece, so a repeated list means that its piece gave out nothing.
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QList<QStringList>>("lines");
    // The mark for the part left out comes on top of the limit, so a cut line has five characters
    // here.
    const QString cut = QStringLiteral("abcd\u2026");
    // Four characters are not over a limit of 4, so the line keeps waiting for its end and comes
    // out unmarked. Only a fifth character would cut it.
    QTest::newRow("at the limit") << false << QStringList{"abcd", "\n"} << QList<QStringList>{{}, {"abcd"}};
    QTest::newRow("over it in one piece") << false << QStringList{"abcdefg\nhi\n"}
                                          << QList<QStringList>{{cut, "hi"}};
    // Out as soon as it passes the limit; the rest up to the line end is
    // dropped, the line end with it.
    QTest::newRow("unfinished") << false << QStringList{"ab", "cde", "fgh", "ij\r", "\nkl\n"}
                                << QList<QStringList>{{}, {cut}, {cut}, {cut}, {cut, "kl"}};
    // CR LF ends the line that was already given out cut, and so makes no line. The LF after it is
    // an end of its own and gives the empty one.
    QTest::newRow("line end opens the next piece") << false << QStringList{"abcde", "\r\n\n"}
                                                   << QList<QStringList>{{cut}, {cut, ""}};
    QTest::newRow("crlf split after a cut line") << false << QStringList{"abcdef\r", "\nx\n"}
                                                 << QList<QStringList>{{cut}, {cut, "x"}};
    // The emoji takes two UTF-16 units, here the fourth and fifth. Cutting after four units would
    // leave half of it, so the cut moves back to three characters.
    QTest::newRow("no pair halved") << false << QStringList{"abc\U0001F600d\n"}
                                    << QList<QStringList>{{"abc\u2026"}};
    // Where each read is a line, the next read is a line of its own.
    QTest::newRow("read ends the line") << true << QStringList{"abcdef", "gh"}
                                        << QList<QStringList>{{cut}, {cut, "gh"}};
}

void tst_protocol::lineLimit()
{
    QFETCH(bool, readEndsLine);
    QFETCH(QStringList, pieces);
    QFETCH(QList<QStringList>, lines);
    LineSplitter splitter;
    splitter.SetLimit(4);
    QStringList got;
    for (int i = 0; i < pieces.size(); ++i) {
        got += splitter.Split(pieces.at(i), readEndsLine);
        // Compared after each piece and not only at the end, because the moment matters: a line
        // over the limit has to come out without waiting for its end, or an endless one would go
        // on growing in the splitter.
        QCOMPARE(got, lines.at(i));
    }
    // The dropped rest of a cut line must not turn up here as a last line.
    QCOMPARE(splitter.Finish(), QString());
}

void tst_protocol::waitingLine_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QList<QStringList>>("lines");
    // What is still waiting after the last piece, empty for nothing. The check takes it out with
    // EndPartial.
    QTest::addColumn<QString>("ended");
    QTest::newRow("waits for its end") << QStringList{"ab", "c\nd"} << QList<QStringList>{{}, {"abc"}} << "d";
    // Unlike SetLimit, SetLongestWait loses nothing and adds no mark: "abcd" goes out at once,
    // "ef" waits, and the next piece completes it to "efg".
    QTest::newRow("out whole at the longest") << QStringList{"abcdef", "g\n"}
                                              << QList<QStringList>{{"abcd"}, {"abcd", "efg"}} << "";
    QTest::newRow("twice in one piece") << QStringList{"abcdefghij\n"} << QList<QStringList>{{"abcd", "efgh", "ij"}}
                                        << "";
    QTest::newRow("a line end right after the longest") << QStringList{"abcd\r\nx", "y"}
                                                        << QList<QStringList>{{"abcd"}, {"abcd"}} << "xy";
    // At exactly four characters the line goes out without its end, where SetLimit would have kept
    // it waiting. The CR LF that comes later still belongs to it and must not make an empty line.
    QTest::newRow("its line end after it makes no empty line") << QStringList{"abcd", "\r\n", "x\n"}
                                                               << QList<QStringList>{{"abcd"}, {"abcd"}, {"abcd", "x"}}
                                                               << "";
}

// A line that waits for its end: out at its end, at the longest, or when
// the wait is over (EndPartial).
void tst_protocol::waitingLine()
{
    QFETCH(QStringList, pieces);
    QFETCH(QList<QStringList>, lines);
    QFETCH(QString, ended);
    LineSplitter splitter;
    splitter.SetLongestWait(4);
    QStringList got;
    for (int i = 0; i < pieces.size(); ++i) {
        got += splitter.Split(pieces.at(i), false);
        QCOMPARE(got, lines.at(i));
    }
    // The result tells whether there was a line to end. A timer that fires while nothing waits can
    // therefore call it without producing an empty line.
    QCOMPARE(splitter.EndPartial(), !ended.isEmpty());
    if (ended.isEmpty())
        return;
    QString line;
    // EndPartial only marks the waiting text as ended; Next hands it out. The second call to Next
    // below has to find nothing, so the line comes out exactly once.
    QVERIFY(splitter.Next(line));
    QCOMPARE(line, ended);
    QVERIFY(!splitter.Next(line));
    // Ended by the wait, its line end makes no empty line either.
    QCOMPARE(splitter.Split(QStringLiteral("\nz\n"), false), QStringList{"z"});
}

void tst_protocol::restOfACutLine_data()
{
    // Lines of at most 4 characters that wait for their end; with drop,
    // the rest of every line cut is dropped. Each line as "C:" when cut,
    // "R:" when the rest of a cut one.
    QTest::addColumn<bool>("readEndsLine");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("cut, then its rest") << false << false << QStringList{"abcdef", "g\nh\n"}
                                        << QStringList{"C:abcd", "R:efg", "h"};
    // A middle part carries both marks: "efgh" is the rest of "abcd" and is itself cut before
    // "ij". Only a line marked neither way is whole.
    QTest::newRow("cut twice") << false << false << QStringList{"abcdefghij\nk\n"}
                               << QStringList{"C:abcd", "RC:efgh", "R:ij", "k"};
    QTest::newRow("rest dropped") << false << true << QStringList{"abcdef", "g\nh\n"} << QStringList{"C:abcd", "h"};
    QTest::newRow("dropped over pieces, up to a split crlf")
        << false << true << QStringList{"abcdefgh", "ijkl", "mn\r", "\nh\n"} << QStringList{"C:abcd", "h"};
    // DropRest is called after "abcd", when no rest has come yet. The CR LF then ends the dropping
    // at once; if it were dropped like text, "h" would be lost with it.
    QTest::newRow("a line end right after the cut ends it")
        << false << true << QStringList{"abcd", "\r\nh\n"} << QStringList{"C:abcd", "h"};
    // Of the same length as the line in the row above, but its LF is already there in the piece,
    // so it is not marked as cut and there is nothing to drop.
    QTest::newRow("the longest, with its end in the piece, is whole")
        << false << true << QStringList{"abcd\nh\n"} << QStringList{"abcd", "h"};
    // The loop asks to drop after each line, whole ones too. After a whole line that must do
    // nothing, or the "h" that follows would disappear.
    QTest::newRow("nothing to drop after a whole line") << false << true << QStringList{"abc\nh\n"}
                                                        << QStringList{"abc", "h"};
    // Where each read is a line, the read ends what is dropped.
    QTest::newRow("a read ends it") << true << true << QStringList{"abcdefg", "h"} << QStringList{"C:abcd", "h"};
}

// What the room needs to keep a command whole: which line is cut at the
// longest, which is the rest of one, and the rest dropped on request.
void tst_protocol::restOfACutLine()
{
    QFETCH(bool, readEndsLine);
    QFETCH(bool, drop);
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, lines);
    LineSplitter splitter;
    splitter.SetLongestWait(4);
    QStringList got;
    for (const QString &piece : pieces) {
        // Feed and Next are used in place of Split because Last describes only the line just
        // handed out, and DropRest has to be called before the next one is taken. Split returns
        // its lines together, when it is too late for both.
        splitter.Feed(piece, readEndsLine);
        QString line;
        while (splitter.Next(line)) {
            const LineSplitter::Piece where = splitter.Last();
            got += (where.Continues ? QStringLiteral("R") : QString()) + (where.Cut ? QStringLiteral("C") : QString())
                   + (where.Continues || where.Cut ? QStringLiteral(":") : QString()) + line;
            if (drop)
                splitter.DropRest();
        }
    }
    QCOMPARE(got, lines);
    QCOMPARE(splitter.Finish(), QString());
}

// A line that waits while the longest is made shorter comes out as it
// is, then its rest (the room's fuzz target found this).
void tst_protocol::longestMadeShorter()
{
    LineSplitter splitter;
    splitter.SetLongestWait(8);
    // Six characters wait, which is allowed under a longest of 8. Once the longest is 4, more is
    // waiting than may wait, so a count of the room left, 4 less 6, would fall below zero. The
    // expected result is "abcdef" uncut and then "gh" up to the line end.
    QCOMPARE(splitter.Split(QStringLiteral("abcdef"), false), QStringList());
    splitter.SetLongestWait(4);
    QCOMPARE(splitter.Split(QStringLiteral("gh\nij\n"), false), (QStringList{"abcdef", "gh", "ij"}));
}

void tst_protocol::encodingGuessed_data()
{
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("inCodePage");
    const QString cp = QStringLiteral("windows-1250");
    QTest::newRow("UTF-8 stays UTF-8") << cp << QList<QByteArray>{"\xc4\x8d", "ak"} << "čak" << false;
    QTest::newRow("a character split over reads") << cp << QList<QByteArray>{"\xc4", "\x8d" "a"} << "ča" << false;
    // The second read holds 0xC8 followed by "a", which is no UTF-8, and from there the decoder
    // stays with the code page. So the last read, C4 8D, gives two characters, although the first
    // row reads the same bytes as one.
    QTest::newRow("the code page from the first read that is not UTF-8")
        << cp << QList<QByteArray>{"ab ", "\xc8" "a\xe8" "ak", "\xc4\x8d"} << "ab ČačakÄŤ" << true;
    // UTF-8 that happened to be valid in that read is the code page too.
    QTest::newRow("the whole of that read") << cp << QList<QByteArray>{"\xc4\x8d \xc8" "a"} << "ÄŤ Ča" << true;
    // 0xC8 can open a two-byte UTF-8 character, so it is held at the end of the first read. The
    // "a" cannot continue it, and the held byte must then be read again in the code page and not
    // be given up as a broken character.
    QTest::newRow("a lead byte, then what ends it") << cp << QList<QByteArray>{"\xc8", "a"} << "Ča" << true;
    QTest::newRow("ISO-8859-2") << "ISO-8859-2" << QList<QByteArray>{"\xc8" "a\xe8" "ak"} << "Čačak" << true;
    QTest::newRow("code page UTF-8: never another") << "UTF-8" << QList<QByteArray>{"\xc8" "a"} << "\ufffd" "a"
                                                   << false;
}

// A server's connection speaks UTF-8 until it sends what is not; what goes
// to it then is in its code page, with '?' for what the page lacks.
void tst_protocol::encodingGuessed()
{
    QFETCH(QString, codePage);
    QFETCH(QList<QByteArray>, reads);
    QFETCH(bool, inCodePage);
    const CodePage::Encoding encoding(codePage);
    CodePage::Decoder decoder = encoding.Guessing();
    QString text;
    for (const QByteArray &read : reads)
        text += decoder.ToWide(read);
    QTEST(text, "text");
    QCOMPARE(decoder.InCodePage(), inCodePage);
    // Asked only for this code page, as the expected bytes are its own. The input is UTF-8 with
    // both cases in it: letters that the page has become one byte each, the Cyrillic one becomes
    // '?', and CR LF passes through unchanged.
    if (codePage == QStringLiteral("windows-1250"))
        QCOMPARE(encoding.Utf8ToCodePage("\xc4\x8c" "a\xc4\x8d" "ak \xd0\xb6\r\n"), QByteArray("\xc8" "a\xe8" "ak ?\r\n"));
}

void tst_protocol::roster()
{
    ChatRoster r;
    // The three lists run in step: for the line at a position, the text that Take returns and the
    // people present afterwards. A line added to one needs its partner in the other two.
    const QStringList received{"konekcija: 5", "ime: 3 Ana", "prisutni: 3 4 5", "3: zdravo", "4: hi",
                               "ime: 5 Marko", "dekonekcija: 3", "3: novi", "konekcija: 6", "konekcija: 007",
                               "ime: x Lažni", "prisutni: 4 5 6 6 -1", "privatno: 4 5: a: b", "privatno: 5 6: ",
                               "privatno: 5 x: y"};
    // Lines about numbers are shown as received, and names are put only into talk and private
    // lines. After "dekonekcija: 3" the name is forgotten, so "3: novi" shows the bare number and
    // a later holder of it is not called Ana. Lines that do not parse, such as the one with 007,
    // come through untouched.
    const QStringList shown{"konekcija: 5", "ime: 3 Ana", "prisutni: 3 4 5", "Ana: zdravo", "4: hi",
                            "ime: 5 Marko", "dekonekcija: 3", "3: novi", "konekcija: 6", "konekcija: 007",
                            "ime: x Lažni", "prisutni: 4 5 6 6 -1", "4 → Marko: a: b", "Marko → 6: ",
                            "privatno: 5 x: y"};
    // A name alone makes nobody present: after "ime: 3 Ana" the list is still just 5, and Ana
    // appears with the list that names 3. In "4 5 6 6 -1" the repeated 6 counts once and the -1 is
    // passed over.
    const QList<QStringList> present{{"5"}, {"5"}, {"Ana", "4", "5"}, {"Ana", "4", "5"}, {"Ana", "4", "5"},
                                     {"Ana", "4", "Marko"}, {"4", "Marko"}, {"4", "Marko"}, {"4", "Marko", "6"},
                                     {"4", "Marko", "6"}, {"4", "Marko", "6"}, {"4", "Marko", "6"},
                                     {"4", "Marko", "6"}, {"4", "Marko", "6"}, {"4", "Marko", "6"}};
    for (int i = 0; i < received.size(); ++i) {
        // Take does two things, it updates the roster and returns the line to show, so it must be
        // called exactly once for each line and before Present is asked.
        QCOMPARE(r.Take(received.at(i)), shown.at(i));
        QCOMPARE(r.Present(), present.at(i));
    }
    // Its own number is its first konekcija, and the name given to it.
    QVERIFY(r.KnowsOwn());
    // The later "konekcija: 6" is somebody else arriving and must not replace it.
    QCOMPARE(r.Own(), 5u);
    QCOMPARE(r.OwnNameChanged, QStringLiteral("Marko"));
}

void tst_protocol::rosterPresentLimit_data()
{
    QTest::addColumn<QStringList>("received");
    QTest::addColumn<QStringList>("present");
    const qsizetype max = ChatRoster::MaxPresent;
    // "twice" names each number two times and runs 5000 past the limit, "all" names exactly as
    // many as fit. With the first, a roster that counted the repeats would be full at half the
    // numbers.
    QString twice = QStringLiteral("prisutni:"), all = QStringLiteral("prisutni:");
    QStringList first, last;
    for (qsizetype i = 1; i <= max + 5000; ++i) {
        twice += QStringLiteral(" %1 %1").arg(i);
        if (i <= max) {
            all += QStringLiteral(" %1").arg(i);
            first << QString::number(i);
        }
    }
    // Without the 1 that left and with 20001 at the end. The numbers 20000 and 20001 in these rows
    // have to stay above MaxPresent, or they would be in the list from the start and be no
    // newcomers.
    last = first.mid(1) << QStringLiteral("20001");
    QTest::newRow("the first ones, each once") << QStringList{"konekcija: 5", twice} << first;
    QTest::newRow("a newcomer past the limit") << QStringList{all, "konekcija: 20000"} << first;
    // 20000 came while the list was full and is not kept for later, so when 1 leaves its place
    // goes to the next arrival, 20001. The second "dekonekcija: 1" is about someone already gone
    // and must change nothing.
    QTest::newRow("room again once one leaves") << QStringList{all, "konekcija: 20000", "dekonekcija: 1",
                                                               "dekonekcija: 1", "konekcija: 20001"}
                                                << last;
}

void tst_protocol::rosterPresentLimit()
{
    QFETCH(QStringList, received);
    ChatRoster r;
    for (const QString &line : received)
        r.Take(line);
    QTEST(r.Present(), "present");
}

void tst_protocol::rosterNameLimits_data()
{
    // After the lines received, how the last one reads.
    QTest::addColumn<QStringList>("received");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("shown");
    const QStringList start{"konekcija: 5", "prisutni: 5 7"};
    const QString smile = QStringLiteral("\U0001F600");
    // Of 40 letters 32 are kept, and the notice shows a mark for the rest. The stored name has no
    // mark, as the next row shows with the line "7: x".
    QTest::newRow("a long name is cut") << start << QStringLiteral("ime: 7 %1").arg(QString(40, u'a'))
                                        << QStringLiteral("ime: 7 %1\u2026").arg(QString(32, u'a'));
    QTest::newRow("and so are its lines") << start + QStringList{QStringLiteral("ime: 7 %1").arg(QString(40, u'a'))}
                                          << "7: x" << QString(32, u'a') + ": x";
    // An emoji is two UTF-16 units, so the 32 kept here are 64 units long. Counting units would
    // keep only 16 of them.
    QTest::newRow("counted in characters") << start + QStringList{"ime: 7 " + smile.repeated(40)} << "7: x"
                                           << smile.repeated(32) + ": x";
    QTest::newRow("at the length") << start << "ime: 7 " + smile.repeated(32) << "ime: 7 " + smile.repeated(32);
    // A newcomer hears of the names before the list of who is present.
    QTest::newRow("kept for who is present") << QStringList{"konekcija: 5", "ime: 9 Vera", "prisutni: 5 9"}
                                             << "9: x" << "Vera: x";
    // The list is the full truth about who is present, so a name held for a number not in it is
    // dropped. When 9 connects afterwards it may be another person and must not be shown as Vera.
    QTest::newRow("dropped for who is not") << QStringList{"konekcija: 5", "ime: 9 Vera", "prisutni: 5", "konekcija: 9"}
                                            << "9: x" << "9: x";
    // Fills the store with as many names of absent numbers as the roster can have people present.
    // The numbers start at 100000 to stay clear of 5, 7 and 9, which the rows use.
    QStringList many = start;
    for (qsizetype i = 0; i < ChatRoster::MaxPresent; ++i)
        many << QStringLiteral("ime: %1 N").arg(100000 + i);
    // With the store full, one more name for an absent number is not kept. The next row names 7,
    // who is present, and that name is taken all the same: names of the absent must not crowd out
    // those of people in the room.
    QTest::newRow("absent ones up to the limit") << many + QStringList{"ime: 9 Vera"} << "9: x" << "9: x";
    QTest::newRow("present ones past it") << many + QStringList{"ime: 7 Vera"} << "7: x" << "Vera: x";
}

void tst_protocol::rosterNameLimits()
{
    QFETCH(QStringList, received);
    QFETCH(QString, last);
    ChatRoster r;
    for (const QString &line : received)
        r.Take(line);
    // Only the last line's text is compared. The earlier ones are fed for the state they leave in
    // the roster.
    QTEST(r.Take(last), "shown");
}

void tst_protocol::speaksLines_data()
{
    QTest::addColumn<QString>("firstRead");
    QTest::addColumn<bool>("lines");
    // A server that ends its lines is known by its first notice having CR LF directly behind the
    // number. The later lines of the same read do not matter.
    QTest::newRow("line server") << "konekcija: 12\r\nime: 3 Ana\r\n" << true;
    QTest::newRow("old server") << "konekcija: 12" << false;
    // Two messages run together in one read: "konekcija: 12" without a line end, then "3: hi" with
    // the peer's own CR LF. Looking for a line end anywhere in the read would take this for a line
    // server, so it has to stand right after the number.
    QTest::newRow("old server, peer's crlf behind") << "konekcija: 123: hi\r\n" << false;
    QTest::newRow("not a notice") << "12: x\r\n" << false;
    QTest::newRow("lf only") << "konekcija: 12\n" << false;
}

void tst_protocol::speaksLines()
{
    QFETCH(QString, firstRead);
    QTEST(ChatRoster::SpeaksLines(firstRead), "lines");
}

void tst_protocol::printable_data()
{
    // A text, what is relayed of it (a line has no line break left by
    // then) and what a log shows of it, as one line.
    QTest::addColumn<QString>("text");
    // The two results differ mainly at line breaks. The relayed text shows CR and LF each with its
    // own symbol, while the log must stay on one line and shows a break as one symbol, counting CR
    // LF once.
    QTest::addColumn<QString>("relayed");
    QTest::addColumn<QString>("logged");
    const QString fffd(QChar::ReplacementCharacter);
    QTest::newRow("plain") << "7: abc" << "7: abc" << "7: abc";
    // These neighbours of replaced characters must pass: U+FDCF lies just before the noncharacters
    // that begin at U+FDD0, and U+FFFD may already be in a text from earlier decoding.
    QTest::newRow("letters and symbols") << QString::fromUtf8("čćđšž\uFFFC\uFFFD\uFDCF")
                                         << QString::fromUtf8("čćđšž\uFFFC\uFFFD\uFDCF")
                                         << QString::fromUtf8("čćđšž\uFFFC\uFFFD\uFDCF");
    QTest::newRow("tab kept") << "a\tb" << "a\tb" << "a\tb";
    QTest::newRow("crlf is one break") << "7: hi\r\n" << QString::fromUtf8("7: hi␍␊") << QString::fromUtf8("7: hi␤");
    QTest::newRow("lf") << "a\nb" << QString::fromUtf8("a␊b") << QString::fromUtf8("a␤b");
    QTest::newRow("lone cr") << "a\rb" << QString::fromUtf8("a␍b") << QString::fromUtf8("a␤b");
    QTest::newRow("lf cr is two breaks") << "a\n\rb" << QString::fromUtf8("a␊␍b") << QString::fromUtf8("a␤␤b");
    QTest::newRow("separators") << "a\u2028b\u2029c" << "a\u2028b\u2029c" << QString::fromUtf8("a␤b␤c");
    // A control character without a symbol of its own, so the relayed text gets the replacement
    // character. For the log it is a line break like the others.
    QTest::newRow("nel") << "a\u0085b" << "a" + fffd + "b" << QString::fromUtf8("a␤b");
    QTest::newRow("escape sequence") << "\x1b[2J" << QString::fromUtf8("␛[2J") << QString::fromUtf8("␛[2J");
    QTest::newRow("osc 52") << "\x1b]52;c;aGk=\a" << QString::fromUtf8("␛]52;c;aGk=␇")
                            << QString::fromUtf8("␛]52;c;aGk=␇");
    // Put together from a QChar because a literal that starts with a NUL would be taken as an
    // empty C string.
    QTest::newRow("nul") << QString(QChar(0)) + "x" << QString::fromUtf8("␀x") << QString::fromUtf8("␀x");
    QTest::newRow("backspace and delete") << "a\b\x7f" << QString::fromUtf8("a␈␡") << QString::fromUtf8("a␈␡");
    QTest::newRow("vertical tab and form feed") << "\v\f" << QString::fromUtf8("␋␌") << QString::fromUtf8("␋␌");
    QTest::newRow("c1 control") << QString(QChar(0x9b)) << fffd << fffd;
    // Qt starts and ends a frame there: a new line in its views.
    QTest::newRow("frame marks") << "a\uFDD0b\uFDD1" << "a" + fffd + "b" + fffd << "a" + fffd + "b" + fffd;
    QTest::newRow("other noncharacters") << "\uFDEF\uFFFE\uFFFF" << fffd + fffd + fffd << fffd + fffd + fffd;
    // Direction controls turn around what follows them, past a name's end.
    const auto turned = [&](char16_t c) {
        // The code point goes into the row's name, since these characters are invisible and a
        // failure could not otherwise be told from its neighbours.
        QTest::addRow("direction control U+%04X", unsigned(c))
            << "a" + QString(QChar(c)) + "b" << "a" + fffd + "b" << "a" + fffd + "b";
    };
    for (const char16_t c : {u'\u061C', u'\u200E', u'\u200F', u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E',
                             u'\u2066', u'\u2067', u'\u2068', u'\u2069'})
        turned(c);
    // Only the controls are replaced. Letters that run from right to left carry their direction
    // themselves and have to come through unchanged.
    QTest::newRow("right-to-left letters kept") << "\u05E9\u05DC\u05D5\u05DD \u0633\u0644\u0627\u0645"
                                                << "\u05E9\u05DC\u05D5\u05DD \u0633\u0644\u0627\u0645"
                                                << "\u05E9\u05DC\u05D5\u05DD \u0633\u0644\u0627\u0645";
}

void tst_protocol::printable()
{
    QFETCH(QString, text);
    QFETCH(QString, relayed);
    QFETCH(QString, logged);
    QCOMPARE(PrintableText(text), relayed);
    QCOMPARE(LogLine(text), logged);
    // Text that needs no change is not copied (the relay does this for
    // every line).
    if (relayed == text)
        QVERIFY(PrintableText(text).constData() == text.constData());
    if (logged == text)
        QVERIFY(LogLine(text).constData() == text.constData());
}

void tst_protocol::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("kept");
    // Without a third argument the name is expected back as given. An empty kept therefore means
    // "unchanged" and cannot be used to expect an empty name.
    const auto accepted = [](const char *row, const QString &name, const QString &kept = QString()) {
        QTest::newRow(row) << name << true << (kept.isEmpty() ? name : kept);
    };
    const auto refused = [](const char *row, const QString &name) { QTest::newRow(row) << name << false << QString(); };
    accepted("latin", QStringLiteral("Ana"));
    accepted("two words, diacritics", QStringLiteral("Marko Marković"));
    accepted("đ", QStringLiteral("Đorđe"));
    accepted("hyphen", QStringLiteral("Jovan-Petar"));
    accepted("cyrillic", QStringLiteral("Иван"));
    accepted("han", QStringLiteral("李雷"));
    accepted("apostrophe", QStringLiteral("O'Neil"));
    accepted("punctuation", QStringLiteral("ana_b. (2), o’hara"));
    accepted("trimmed", QStringLiteral("  Ana \t"), QStringLiteral("Ana"));
    // The most marks that one letter may carry; a third one is refused further down.
    accepted("two marks on a letter", QStringLiteral("e\u0302\u0301"));
    // The longest name allowed. The refused row with 33 letters is its counterpart, and both have
    // to move if the limit does.
    accepted("32 characters", QString(32, u'ž'));
    accepted("digits and letters", QStringLiteral("Ana2"));
    // The suffix a client window adds to a name that is taken.
    accepted("a number in brackets", QStringLiteral("Ana (2)"));
    accepted("brackets in order", QStringLiteral("Marko (mlađi) Petrović"));
    accepted("č ć đ š ž", QStringLiteral("Ćirić Đorđe Šćekić Žižić Čolić"));
    accepted("serbian cyrillic", QStringLiteral("Љиљана Ђорђевић"));
    accepted("a word that has a server word in it", QStringLiteral("Imena"));

    refused("empty", QString());
    refused("only spaces", QStringLiteral("   "));
    refused("33 characters", QString(33, u'x'));
    // A name that is only digits would read as a sender's number: "12: hi" could be the client 12
    // or someone called 12. The rows after it hold the same for digits of other scripts and for
    // letters that look like digits.
    refused("a number", QStringLiteral("12"));
    refused("number with an invisible joiner", QStringLiteral("11\u034F"));
    refused("fullwidth digits", QStringLiteral("\uFF11\uFF11"));
    refused("mathematical bold digits", QStringLiteral("\U0001D7CF\U0001D7CF"));
    refused("arabic-indic digits", QStringLiteral("\u0661\u0661"));
    refused("devanagari digits", QStringLiteral("\u0966\u0967"));
    refused("letters that look like a number", QStringLiteral("l1O"));
    refused("hangul filler alone", QStringLiteral("\u3164"));
    refused("hangul filler by a letter", QStringLiteral("a\u3164"));
    refused("noncharacter", QStringLiteral("a\uFDD0b"));
    refused("unassigned code point", QStringLiteral("a\u0378"));
    refused("private use", QStringLiteral("a\uE000"));
    refused("three marks on a letter", QStringLiteral("a\u0301\u0301\u0301"));
    // With its letter this name is exactly 32 characters long, so it is not the length that
    // refuses it but the number of marks.
    refused("31 marks on a letter", "a" + QString(31, QChar(0x301)));
    refused("32 marks on a letter", "a" + QString(32, QChar(0x301)));
    refused("a mark first", QStringLiteral("\u0301a"));
    refused("escape inside", QStringLiteral("a\x1b[2Jb"));
    refused("zero width joiner", QStringLiteral("a\u200Db"));
    refused("bidi override", QStringLiteral("a\u202Eb"));
    refused("bidi isolate", QStringLiteral("a\u2066b"));
    refused("left-to-right mark", QStringLiteral("a\u200Eb"));
    refused("arabic letter mark", QStringLiteral("a\u061Cb"));
    refused("line separator", QStringLiteral("a\u2028b"));
    // Words that open a server line are refused as names, since talk is shown as "name: text" and
    // would look like a notice. The rows below try other case, look-alike letters, a missing
    // diacritic and Cyrillic spelling, while a longer word such as "Imena" is accepted above.
    refused("server word", QStringLiteral("ime"));
    refused("server word in capitals", QStringLiteral("KONEKCIJA"));
    refused("server word with a cyrillic a", QStringLiteral("konekcij\u0430"));
    refused("server word with a dotless i", QStringLiteral("\u0131me"));
    refused("the leave's word", QStringLiteral("dekonekcija"));
    refused("the list's word", QStringLiteral("Prisutni"));
    refused("the error's word", QStringLiteral("greška"));
    refused("the history's word", QStringLiteral("Istorija"));
    refused("the end of a history", QStringLiteral("kraj istorije"));
    refused("the private line's word", QStringLiteral("Privatno"));
    refused("server word in cyrillic", QStringLiteral("конекција"));
    refused("server word in cyrillic capitals", QStringLiteral("КОНЕКЦИЈА"));
    refused("the list's word in cyrillic", QStringLiteral("присутни"));
    refused("the error's word in cyrillic", QStringLiteral("грешка"));
    refused("the error's word in cyrillic capitals", QStringLiteral("ГРЕШКА"));
    refused("the error's word without its diacritic", QStringLiteral("greska"));
    refused("the private line's word in cyrillic", QStringLiteral("приватно"));
    refused("the name's word in cyrillic", QStringLiteral("Име"));
    refused("the end of a history in cyrillic", QStringLiteral("крај историје"));
    refused("server word with a cyrillic k", QStringLiteral("\u043Aonekcija"));
    refused("server word with a cyrillic k, in capitals", QStringLiteral("\u041AONEKCIJA"));
    refused("server word half in cyrillic", QStringLiteral("konekц\u0438ja"));
    refused("server word with an accent", QStringLiteral("kónekcija"));
    refused("a number as a word", QStringLiteral("1 1"));
    refused("a number before a name in brackets", QStringLiteral("12 (Ana)"));
    // A word of digits alone is refused even beside a real word, but "Ana2" and "Ana (2)" are
    // accepted. The digits have to be joined to letters or stand in brackets behind the name.
    refused("a number after a name", QStringLiteral("Ana 2"));
    refused("digits of another script as a word", QStringLiteral("Ana \u0661\u0662"));
    // It has as many opening as closing brackets, so comparing the counts is not enough: a closing
    // one may not come before its opening one.
    refused("brackets out of order", QStringLiteral("Ana) (Marko"));
    refused("a bracket left open", QStringLiteral("Ana (Marko"));
    refused("a bracket closed alone", QStringLiteral("Ana Marko)"));
    refused("brackets in brackets", QStringLiteral("((Ana))"));
    // The colon divides name from text in a shown line. With one in the name, "a: b: hi" could as
    // well be "a" saying "b: hi".
    refused("colon", QStringLiteral("a: b"));
    refused("fullwidth colon", QStringLiteral("a\uFF1Ab"));
}

void tst_protocol::names()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    // CheckName returns the reason for a refusal, empty when the name is good, and trims its
    // argument in place. A caller has to go on with the changed name, which is why name itself is
    // compared below.
    const QString error = ChatRoom::CheckName(name);
    QVERIFY2(error.isEmpty() == accepted, qPrintable(error));
    if (accepted)
        QTEST(name, "kept");
    else
        QVERIFY(error.contains(QStringLiteral("ime")));
}

void tst_protocol::splitAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // An address without a port gets the one that splitAddress passes in, 23, so the expected port
    // here has to match that argument.
    QTest::newRow("dotted") << "127.0.0.1" << true << "127.0.0.1" << 23;
    QTest::newRow("name") << "localhost" << true << "localhost" << 23;
    QTest::newRow("with port") << "192.168.0.7:2323" << true << "192.168.0.7" << 2323;
    // Several colons without brackets are an IPv6 address and no port. Cut at the last colon it
    // would turn into the host ":" and the port 1. With a port, the brackets in the next row say
    // where the address ends.
    QTest::newRow("v6 literal") << "::1" << true << "::1" << 23;
    QTest::newRow("v6 with port") << "[::1]:2323" << true << "::1" << 2323;
    QTest::newRow("empty") << "" << false << "" << 0;
    QTest::newRow("port not a number") << "host:abc" << false << "" << 0;
    QTest::newRow("port zero") << "host:0" << false << "" << 0;
    // One past the largest port. Stored in a quint16 without a check it would become 0.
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
    // For a refused address only the result is compared. What host and port hold then is left
    // open, so a caller should not use them.
    if (valid) {
        QTEST(host, "host");
        QTEST(int(port), "port");
    }
}

void tst_protocol::historyLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("rest");
    // The rows that are to parse all carry this same moment, the ones written by hand too, because
    // historyLines compares the time with one fixed text. A row with another time would need a
    // column for it.
    const qint64 noon = QDateTime(QDate(2026, 12, 22), QTime(13, 45, 7), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("text") << HistoryLine::Kept(1234, noon, "17 (Ana): zdravo")
                          << qint64(1234) << "17 (Ana): zdravo";
    QTest::newRow("rename") << HistoryLine::Kept(1, noon, "ime: 17 Ana") << qint64(1) << "ime: 17 Ana";
    QTest::newRow("colons and spaces in the text")
        << HistoryLine::Kept(9, noon, "3: a: b  c ") << qint64(9) << "3: a: b  c ";
    QTest::newRow("empty text") << HistoryLine::Kept(10, noon, "3: ") << qint64(10) << "3: ";
    QTest::newRow("written by hand") << "istorija: #5 2026-12-22T13:45:07Z 3: x" << qint64(5) << "3: x";
    // From here on -1 marks a line that must not parse. Time and number are both required, so a
    // line lacking one is refused as a whole and not read with a gap.
    QTest::newRow("no time") << "istorija: #5 3: x" << qint64(-1) << "";
    QTest::newRow("no number") << "istorija: # 2026-12-22T13:45:07Z 3: x" << qint64(-1) << "";
    QTest::newRow("sign") << "istorija: #-5 2026-12-22T13:45:07Z 3: x" << qint64(-1) << "";
    // Twenty nines are more than a qint64 can hold, so the line has to be refused and not read
    // with a wrapped or clipped number.
    QTest::newRow("too large") << "istorija: #99999999999999999999 2026-12-22T13:45:07Z 3: x" << qint64(-1) << "";
    QTest::newRow("a peer's line") << "17: istorija: #5 2026-12-22T13:45:07Z 3: x" << qint64(-1) << "";
}

void tst_protocol::historyLines()
{
    QFETCH(QString, line);
    QFETCH(qint64, number);
    QFETCH(QString, rest);
    const auto parsed = HistoryLine::ParseKept(line);
    QCOMPARE(parsed.has_value(), number >= 0);
    if (!parsed)
        return;
    QCOMPARE(parsed->Number, number);
    QCOMPARE(parsed->Line, rest);
    // Formatted in UTC, so the result does not depend on the time zone of the machine that runs
    // the check.
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(parsed->TimeMs, Qt::UTC).toString(Qt::ISODate),
             QStringLiteral("2026-12-22T13:45:07Z"));
    // Nothing of the kept conversation reads as a peer's line.
    QVERIFY(!line.at(0).isDigit());
    // The kept text may itself start with a digit, as in "17 (Ana): zdravo". Sent bare it would
    // read as a new line from 17, so the form without a time must put something else in front as
    // well.
    QVERIFY(!HistoryLine::Numbered(number, rest).at(0).isDigit());
    QCOMPARE(HistoryLine::ParseNumbered(HistoryLine::Numbered(number, rest))->Line, rest);
    // The closing line carries a number too, and it has to survive being built and read for values
    // as small as 1.
    QCOMPARE(HistoryLine::ParseEnd(HistoryLine::End(number)), std::optional<qint64>(number));
}

void tst_protocol::catchUpCommand_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("command");
    // Two answers are expected: whether the line is this command at all, and whether its argument
    // makes sense. "/posle juče" is the command with a bad number, so a caller can report a
    // mistake and not pass the line on as talk.
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("after");
    QTest::newRow("after a number") << "/posle 41" << true << true << qint64(41);
    // No number is valid and differs from 0. The -1 in the table stands for an empty optional,
    // while "/posle 0" further down has to give a real 0.
    QTest::newRow("from now on") << "/posle" << true << true << qint64(-1);
    QTest::newRow("spaces around") << "/posle   7 " << true << true << qint64(7);
    QTest::newRow("capitals") << "/POSLE 7" << true << true << qint64(7);
    QTest::newRow("after nothing yet") << "/posle 0" << true << true << qint64(0);
    QTest::newRow("no number") << "/posle juče" << true << false << qint64(-1);
    QTest::newRow("negative") << "/posle -3" << true << false << qint64(-1);
    QTest::newRow("another word") << "/poslednji" << false << false << qint64(-1);
    QTest::newRow("chat") << "posle 3" << false << false << qint64(-1);
}

void tst_protocol::catchUpCommand()
{
    QFETCH(QString, line);
    QFETCH(bool, command);
    QFETCH(bool, valid);
    QFETCH(qint64, after);
    std::optional<qint64> got;
    bool ok = false;
    QCOMPARE(HistoryLine::ParseCatchUp(line, got, ok), command);
    if (!command)
        return;
    QCOMPARE(ok, valid);
    // Turns the table's -1 back into an empty optional. For a bad argument got is not looked at,
    // since only ok counts then.
    if (valid)
        QCOMPARE(got, after < 0 ? std::nullopt : std::optional<qint64>(after));
    // The builder has to give the plain spelling, which is why it is compared with a text and not
    // with the line: "/posle   7 " and "/POSLE 7" both parse but are not what CatchUp writes.
    if (valid && after >= 0)
        QCOMPARE(HistoryLine::CatchUp(after), QStringLiteral("/posle %1").arg(after));
}

// Makes a main with a QCoreApplication and no GUI, so the checks run without a display. The moc
// output is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_protocol)
#include "tst_protocol.moc"
