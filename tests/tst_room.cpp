/*
 * Plays scripted conversations into a ChatRoom and compares the bytes each fake peer got, and the
 * lines the room made, with tables of what is expected. A script step goes through run() to
 * join(), read() or leave(), which take lines from the room, note them in record() and hand them
 * back to Deliver(), the call that puts them on the wire. Time is a counter the tests move
 * themselves, so pacing can be checked without waiting. A test makes its own room before the first
 * peer joins, because the legacy flag and the limits differ between tests. Peers outlive their
 * leave, so what they were sent can still be compared afterwards.
 */
#include "core/room/ChatRoom.h"
#include "core/room/RoomCommand.h"
#include "protocol/ChatCommand.h"
#include "protocol/CodePage.h"
#include "tests/FakePeer.h"
#include "core/base/RelayLimits.h"

#include <QCoreApplication>
#include <QtTest>

#include <map>
#include <memory>
#include <utility>

namespace {

// Milliseconds, read by the room through fakeNow(). It stands still unless a test adds to it, so a
// peer whose pace holds it back stays held until the test moves the clock.
qint64 clockMs = 0;
qint64 fakeNow() { return clockMs; }

// Peers by letter; C comes with B's number, as a new connection may.
quint32 numberOf(char peer)
{
    // The numbers appear literally in the expected bytes, so changing one means changing the
    // tables. B and C are separate FakePeer objects under one number; the row that uses C has B
    // leave first.
    return peer == 'A' ? 4 : peer == 'V' ? 6 : 5;
}

}

// The room driven as the relay drives it (without a conversation kept),
// through peers that record what they were sent.
class TestRoom : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each row of data, not once for each function, so
    // no row sees the names, peers or clock of the one before.
    void init();
    void cleanup();
    // Qt Test pairs a function with its rows by name: conversations_data() fills the table, then
    // conversations() runs once for each row. Renaming one of the two alone breaks the pair.
    void conversations_data();
    void conversations();
    void privateLinesAndNames_data();
    void privateLinesAndNames();
    void longCommandsStayWhole_data();
    void longCommandsStayWhole();
    void pacing();
    void heldLine_data();
    void heldLine();
    void backPressure_data();
    void backPressure();
    void joinStorm();
    void whatIsKept_data();
    void whatIsKept();
    void commandTable_data();
    void commandTable();

private:
    FakePeer *peer(char letter);
    void join(FakePeer *p);
    void read(FakePeer *p);
    void leave(FakePeer *p);
    void relay(const ChatRoom::Line &line);
    void run(const QList<QByteArray> &script);
    void record(const ChatRoom::Line &line);
    QList<QByteArray> linesSentTo(FakePeer *p) const;

    // Left empty by init(); the test has to fill it before run(), join(), read() or leave() is
    // called, since these use it unchecked.
    std::unique_ptr<ChatRoom> room;
    // A peer stays here after it has left, so a row can still check that it was sent nothing more.
    std::map<char, std::unique_ptr<FakePeer>> peers;
    // What the room made of it all, as its owner sees it; what of it a
    // relay that keeps the conversation would keep.
    QStringList lines;
    QStringList kept;
};

void TestRoom::init()
{
    // Set back for each row because pacing() and heldLine() leave the clock later than they found
    // it.
    clockMs = 100000;
    peers.clear();
    lines.clear();
    kept.clear();
}

void TestRoom::cleanup()
{
    // The room goes before the peers: Joined() gave it plain pointers to objects this map owns.
    room.reset();
    peers.clear();
}

FakePeer *TestRoom::peer(char letter)
{
    // A letter not seen before gets an empty entry, which is filled below. So asking for B in a
    // row where B never joins gives a fresh peer with nothing sent, and the comparison with empty
    // bytes holds.
    auto &p = peers[letter];
    if (!p)
        p = std::make_unique<FakePeer>(numberOf(letter));
    return p.get();
}

// Turns a line into one text for the tables. Answers and catch-ups carry the peer's handle, so a
// row can tell who was meant; an answer shows its wire text, the other lines their log text, which
// has the speaker's name in it.
void TestRoom::record(const ChatRoom::Line &line)
{
    using Kind = ChatRoom::Line::Kind;
    // Asked for whatever the type, before the branches below, so that kept follows the room's own
    // judgement and not the way this test sorts the lines.
    if (line.Kept())
        kept.append(line.Log);
    // After is tested for being set, not for being zero: "/posle 12" gives "4 catches up after
    // 12", a bare "/posle" gives "4 catches up after nothing".
    if (line.Type == Kind::CatchUp)
        lines.append(QStringLiteral("%1 catches up after %2")
                         .arg(line.Peer->Handle())
                         .arg(line.After ? QString::number(*line.After) : QStringLiteral("nothing")));
    else if (line.Type == Kind::Answer)
        lines.append(QStringLiteral("%1 alone: %2").arg(line.Peer->Handle()).arg(line.Wire));
    else if (line.Type == Kind::Private)
        lines.append(QStringLiteral("privately: %1").arg(line.Log));
    else
        lines.append(line.Log);
}

// For joins and leaves, which are delivered one line at a time; read() delivers all the lines of
// one read together.
void TestRoom::relay(const ChatRoom::Line &line)
{
    record(line);
    room->Deliver({line});
}

void TestRoom::join(FakePeer *p)
{
    // The order shows on the wire. A newcomer first gets its own join line, then from Greet() the
    // names already taken and the list of those present: "konekcija: 5", "ime: 4 Ana", "prisutni:
    // 4 5". In the legacy format the greeting adds nothing.
    relay(room->Joined(p));
    room->Greet(p);
}

// Returns with input left over when the peer is held by its pace or waits for room. Nothing here
// clears those two flags; the test does, and then calls read() again.
void TestRoom::read(FakePeer *p)
{
    // As the relay reads: until the peer has nothing left or must wait.
    while (p->HasInput() && p->HeldForMs == 0 && !p->WaitingForRoom) {
        // One read may give several lines or none. They are delivered before the next read, so
        // batches reach the peers in the order they were sent.
        const QList<ChatRoom::Line> read = p->Read(*room);
        for (const ChatRoom::Line &line : read)
            record(line);
        room->Deliver(read);
    }
}

void TestRoom::leave(FakePeer *p)
{
    // What the peer had begun but not ended goes along, and may come back as a last line ahead of
    // the leave. The one that leaves gets neither of them.
    for (const ChatRoom::Line &line : room->Left(p, p->Unfinished()))
        relay(line);
}

// Fits only the format with "\r\n" after each line. The legacy format has no line ends of its own,
// so conversations() compares whole byte strings instead.
QList<QByteArray> TestRoom::linesSentTo(FakePeer *p) const
{
    QList<QByteArray> sent = p->Sent.split('\n');
    // Text that ends in '\n' splits into a last empty piece, which is no line. An empty Sent also
    // splits into one empty piece, so constLast() has something to look at and the result is an
    // empty list.
    if (sent.constLast().isEmpty())
        sent.removeLast();
    // Takes off the '\r' that the split at '\n' left behind.
    for (QByteArray &line : sent)
        line.chop(1);
    return sent;
}

void TestRoom::conversations_data()
{
    QTest::addColumn<bool>("legacy");
    // "+A" joins, "-A" leaves, "A:bytes" is what A sent (one read).
    QTest::addColumn<QList<QByteArray>>("script");
    QTest::addColumn<QByteArray>("toA");
    QTest::addColumn<QByteArray>("toB");
    // What the owner of the room sees, as record() writes it. It differs from the wire: the log
    // has "4 (Ana): hej" where the peers get "4: hej".
    QTest::addColumn<QStringList>("lines");

    // A speaker gets its own line back like everybody else, and B, who came second, is not told of
    // A's join but finds 4 in the list of those present.
    QTest::newRow("join and chat")
        << false << QList<QByteArray>{"+A", "+B", "A:zdravo\r\n", "B:ćao\r\n"}
        << QByteArray("konekcija: 4\r\nprisutni: 4\r\nkonekcija: 5\r\n4: zdravo\r\n5: ćao\r\n")
        << QByteArray("konekcija: 5\r\nprisutni: 4 5\r\n4: zdravo\r\n5: ćao\r\n")
        << QStringList{"konekcija: 4", "konekcija: 5", "4: zdravo", "5: ćao"};
    // Six lines from one read: "\r\n" counts as one end, not two, and the two Unicode separators
    // end a line as well. The f has no end at all and is still said, because the end of a read
    // ends the line unless a test clears ReadEndsLine.
    QTest::newRow("every line end, and none inside a line")
        << false << QList<QByteArray>{"+A", "A:a\rb\nc\r\nd\u2028e\u2029f"}
        << QByteArray("konekcija: 4\r\nprisutni: 4\r\n4: a\r\n4: b\r\n4: c\r\n4: d\r\n4: e\r\n4: f\r\n")
        << QByteArray()
        << QStringList{"konekcija: 4", "4: a", "4: b", "4: c", "4: d", "4: e", "4: f"};
    // Nor a control that turns the text around.
    QTest::newRow("direction controls")
        << false
        << QList<QByteArray>{"+A", "A:a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x80\x8f" "d\xd8\x9c" "e\xe2\x80\xaa" "f\r\n"}
        << QByteArray("konekcija: 4\r\nprisutni: 4\r\n4: a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xef\xbf\xbd" "d\xef\xbf\xbd"
                      "e\xef\xbf\xbd" "f\r\n")
        << QByteArray()
        << QStringList{"konekcija: 4", "4: a\ufffdb\ufffdc\ufffdd\ufffde\ufffdf"};
    // Ana takes her name before B comes, so B hears of it between its own join and the list.
    // Command words ignore case, spaces around a name are dropped, and "/imenik" is ordinary text
    // because the whole word has to match, not just its start.
    QTest::newRow("names, told to newcomers")
        << false << QList<QByteArray>{"+A", "A:/ime Ana\r\n", "+B", "B:/NICK  Boro \r\n/imenik\r\n", "A:hej\r\n"}
        << QByteArray("konekcija: 4\r\nprisutni: 4\r\nime: 4 Ana\r\nkonekcija: 5\r\nime: 5 Boro\r\n5: /imenik\r\n"
                      "4: hej\r\n")
        << QByteArray("konekcija: 5\r\nime: 4 Ana\r\nprisutni: 4 5\r\nime: 5 Boro\r\n5: /imenik\r\n4: hej\r\n")
        << QStringList{"konekcija: 4", "ime: 4 Ana", "konekcija: 5", "ime: 5 Boro", "5 (Boro): /imenik",
                       "4 (Ana): hej"};
    // The name of 33 characters is one past the limit of 32. B gets nothing of A's three refusals,
    // and A nothing of B's.
    QTest::newRow("a bad name is told to its sender alone")
        << false << QList<QByteArray>{"+A", "+B", "A:/ime\r\n/ime a:b\r\n/nick   \r\n", "B:/ime " + QByteArray(33, 'x') + "\r\n"}
        << QByteArray("konekcija: 4\r\nprisutni: 4\r\nkonekcija: 5\r\ngreška: ime je prazno (primer: /ime Ana)\r\n"
                      "greška: ime ne sme da sadrži dvotačku\r\ngreška: ime je prazno (primer: /ime Ana)\r\n")
        << QByteArray("konekcija: 5\r\nprisutni: 4 5\r\ngreška: ime je duže od 32 znaka\r\n")
        << QStringList{"konekcija: 4", "konekcija: 5", "4 alone: greška: ime je prazno (primer: /ime Ana)",
                       "4 alone: greška: ime ne sme da sadrži dvotačku",
                       "4 alone: greška: ime je prazno (primer: /ime Ana)",
                       "5 alone: greška: ime je duže od 32 znaka"};
    // All three lines come from one read. The answer has to reach A between "prvi" and "drugi", so
    // answers may not be sent ahead of the lines or gathered up behind them; B gets the two lines
    // with no gap.
    QTest::newRow("an answer keeps its place among the lines")
        << false << QList<QByteArray>{"+A", "+B", "A:prvi\r\n/ime\r\ndrugi\r\n"}
        << QByteArray("konekcija: 4\r\nprisutni: 4\r\nkonekcija: 5\r\n4: prvi\r\ngreška: ime je prazno (primer: /ime Ana)\r\n"
                      "4: drugi\r\n")
        << QByteArray("konekcija: 5\r\nprisutni: 4 5\r\n4: prvi\r\n4: drugi\r\n")
        << QStringList{"konekcija: 4", "konekcija: 5", "4: prvi", "4 alone: greška: ime je prazno (primer: /ime Ana)",
                       "4: drugi"};
    // A good request puts no bytes on the wire here: it only comes out as a line for the owner of
    // the room. The bad one is answered to B alone.
    QTest::newRow("catching up, and a request that is no number")
        << false << QList<QByteArray>{"+A", "+B", "A:/posle 12\r\n/posle\r\n", "B:/posle dvanaest\r\n"}
        << QByteArray("konekcija: 4\r\nprisutni: 4\r\nkonekcija: 5\r\n")
        << QByteArray("konekcija: 5\r\nprisutni: 4 5\r\ngreška: /posle traži broj poruke (npr. /posle 120) ili ništa\r\n")
        << QStringList{"konekcija: 4", "konekcija: 5", "4 catches up after 12", "4 catches up after nothing",
                       "5 alone: greška: /posle traži broj poruke (npr. /posle 120) ili ništa"};
    // 0xC5 opens a two-byte UTF-8 character whose second byte never comes. It is held back while
    // more could follow, and becomes a replacement character in a last line, told to B before the
    // leave.
    QTest::newRow("a leave with a character unfinished")
        << false << QList<QByteArray>{"+A", "+B", "A:/ime Ana\r\nzbogom\r\n\xc5", "-A"}
        << QByteArray("konekcija: 4\r\nprisutni: 4\r\nkonekcija: 5\r\nime: 4 Ana\r\n4: zbogom\r\n")
        << QByteArray("konekcija: 5\r\nprisutni: 4 5\r\nime: 4 Ana\r\n4: zbogom\r\n4: \xef\xbf\xbd\r\ndekonekcija: 4\r\n")
        << QStringList{"konekcija: 4", "konekcija: 5", "ime: 4 Ana", "4 (Ana): zbogom", "4 (Ana): \ufffd",
                       "dekonekcija: 4 (Ana)"};
    // C takes number 5 right after Boro has left it. The name must not pass on with the number:
    // the last log line has none, and conversations() checks that C's greeting does not mention
    // Boro.
    QTest::newRow("a number taken again as soon as it is free")
        << false << QList<QByteArray>{"+A", "+B", "B:/ime Boro\r\n", "-B", "+C"}
        << QByteArray("konekcija: 4\r\nprisutni: 4\r\nkonekcija: 5\r\nime: 5 Boro\r\ndekonekcija: 5\r\nkonekcija: 5\r\n")
        << QByteArray("konekcija: 5\r\nprisutni: 4 5\r\nime: 5 Boro\r\n")
        << QStringList{"konekcija: 4", "konekcija: 5", "ime: 5 Boro", "dekonekcija: 5 (Boro)", "konekcija: 5"};
    // No line ends, no greeting and no commands: "/ime Ana" is said as text, and "a\r\nb" stays
    // one message. The messages run together, so "konekcija: 54: /ime Ana" is the join of 5
    // followed by what 4 said.
    QTest::newRow("the old wire format")
        << true << QList<QByteArray>{"+A", "+B", "A:/ime Ana", "B:a\r\nb", "-A"}
        << QByteArray("konekcija: 4konekcija: 54: /ime Ana5: a\r\nb")
        << QByteArray("konekcija: 54: /ime Ana5: a\r\nbdekonekcija: 4")
        << QStringList{"konekcija: 4", "konekcija: 5", "4: /ime Ana", "5: a\r\nb", "dekonekcija: 4"};
}

void TestRoom::conversations()
{
    QFETCH(bool, legacy);
    QFETCH(QList<QByteArray>, script);
    QFETCH(QByteArray, toA);
    QFETCH(QByteArray, toB);
    // QFETCH makes a local variable named after the column, which hides the member; hence
    // this->lines below.
    QFETCH(QStringList, lines);

    // With the limits off no peer is held back, so one pass of the script sends everything.
    room = std::make_unique<ChatRoom>(&fakeNow, legacy, CodePage::Encoding(QStringLiteral("UTF-8")), RelayLimits::Off(), nullptr);
    QCOMPARE(room->Legacy(), legacy);
    run(script);
    QCOMPARE(peer('A')->Sent, toA);
    QCOMPARE(peer('B')->Sent, toB);
    QCOMPARE(this->lines, lines);
    // There is no column for C: one row uses it, and its greeting is written out here.
    if (script.contains("+C"))
        QCOMPARE(peer('C')->Sent, QByteArray("konekcija: 5\r\nprisutni: 4 5\r\n"));
}

// A step needs at least its sign and letter, or its letter and colon; an empty one would read past
// its end.
void TestRoom::run(const QList<QByteArray> &script)
{
    for (const QByteArray &step : script) {
        const bool comes = step.front() == '+';
        const bool goes = step.front() == '-';
        // The letter is second after a sign and first otherwise: "-A" looks at index 1, "A:hej" at
        // index 0, and the bytes sent then start at index 2.
        FakePeer *p = peer(step.at(comes || goes ? 1 : 0));
        if (comes) {
            join(p);
        } else if (goes) {
            leave(p);
        } else {
            // Added to what is there, not put in its place, so bytes not yet read go first.
            p->Input += step.mid(2);
            read(p);
        }
    }
    // The leaves of the last pass.
    QCoreApplication::sendPostedEvents(room.get());
}

void TestRoom::privateLinesAndNames_data()
{
    // Ana (4), Marko (5) and Vesna (6) are there, named; then the script.
    QTest::addColumn<QList<QByteArray>>("script");
    // The lines each got after the three names.
    QTest::addColumn<QList<QByteArray>>("toA");
    QTest::addColumn<QList<QByteArray>>("toB");
    QTest::addColumn<QList<QByteArray>>("toV");

    using Lines = QList<QByteArray>;
    // Sender and receiver get the same line, with the sender's number first, and Vesna gets
    // nothing. The name is found in any case, and the spaces around the text are dropped.
    QTest::newRow("to one, and back to its sender")
        << Lines{"A:/msg Marko tajna\r\n", "B:/PORUKA ana  i od mene \r\n"}
        << Lines{"privatno: 4 5: tajna", "privatno: 5 4: i od mene"}
        << Lines{"privatno: 4 5: tajna", "privatno: 5 4: i od mene"} << Lines{};
    // "Marko P. x" could be to Marko or to Marko P.: it is neither, until
    // the name is quoted.
    QTest::newRow("names with spaces, quoted where two fit, and numbers")
        << Lines{"V:/ime Marko P.\r\n",
                 "A:/msg Marko P. x\r\n/msg \"Marko P.\" x\r\n/msg \"Marko\" P. y\r\n/msg Marko y\r\n/msg 6 z\r\n"
                 "/msg Marko P.\r\n"}
        << Lines{"ime: 6 Marko P.",
                 "greška: ime nije jasno, prisutni su „Marko P.“, „Marko“; stavite ime pod navodnike (primer: /msg "
                 "\"Marko\" zdravo)",
                 "privatno: 4 6: x", "privatno: 4 5: P. y", "privatno: 4 5: y", "privatno: 4 6: z",
                 "privatno: 4 5: P."}
        << Lines{"ime: 6 Marko P.", "privatno: 4 5: P. y", "privatno: 4 5: y", "privatno: 4 5: P."}
        << Lines{"ime: 6 Marko P.", "privatno: 4 6: x", "privatno: 4 6: z"};
    // "Ana vidimo se" can be read as "vidimo se" to Ana or "se" to Ana vidimo, so it is refused.
    // "Ana vidimo" goes to Ana, because the longer name would leave no text. Quotes settle it, but
    // have to hold a whole name, and a quote never closed counts as part of the name, as the
    // answer „\"Ana“ shows.
    QTest::newRow("present Ana and Ana vidimo")
        << Lines{"V:/ime Ana vidimo\r\n",
                 "B:/msg Ana vidimo se\r\n/msg \"Ana\" vidimo se\r\n/msg \"Ana vidimo\" se\r\n/msg Ana vidimo\r\n"
                 "/msg \"Ana vid\" se\r\n/msg \"Ana se\r\n/msg ANA VIDIMO se\r\n"}
        << Lines{"ime: 6 Ana vidimo", "privatno: 5 4: vidimo se", "privatno: 5 4: vidimo"}
        << Lines{"ime: 6 Ana vidimo",
                 "greška: ime nije jasno, prisutni su „Ana vidimo“, „Ana“; stavite ime pod navodnike (primer: /msg "
                 "\"Ana\" zdravo)",
                 "privatno: 5 4: vidimo se", "privatno: 5 6: se", "privatno: 5 4: vidimo",
                 "greška: niko od prisutnih se ne zove „Ana vid“", "greška: niko od prisutnih se ne zove „\"Ana“",
                 "greška: ime nije jasno, prisutni su „Ana vidimo“, „Ana“; stavite ime pod navodnike (primer: /msg "
                 "\"Ana\" zdravo)"}
        << Lines{"ime: 6 Ana vidimo", "privatno: 5 6: se"};
    // Each way to fail has its own answer. Spaces alone after the name count as an empty message,
    // and a number nobody has is treated like an unknown name.
    QTest::newRow("to nobody, to nothing, with nothing")
        << Lines{"A:/msg Nepostoji x\r\n/msg\r\n/msg Vesna   \r\n/msg 9 x\r\n"}
        << Lines{"greška: niko od prisutnih se ne zove „Nepostoji“", "greška: kome? (primer: /msg Ana zdravo)",
                 "greška: poruka za „Vesna“ je prazna", "greška: niko od prisutnih se ne zove „9“"}
        << Lines{} << Lines{};
    // As sender and receiver are one peer here, the line must go out once, not once for each role.
    QTest::newRow("to oneself, once; text that is not a command")
        << Lines{"A:/msg Ana sebi\r\n/msgx Marko y\r\n"}
        << Lines{"privatno: 4 4: sebi", "4: /msgx Marko y"} << Lines{"4: /msgx Marko y"}
        << Lines{"4: /msgx Marko y"};
    // \xd0\x90 is the Cyrillic capital A, which looks like the Latin one. The answer repeats the
    // name as it was typed, without the spaces around it.
    QTest::newRow("a name taken, in any case or look-alike letters")
        << Lines{"B:/ime ana\r\n/ime ANA\r\n/ime \xd0\x90na\r\n/ime  Vesna \r\n"}
        << Lines{} << Lines{"greška: ime „ana“ je zauzeto", "greška: ime „ANA“ je zauzeto",
                            "greška: ime „\xd0\x90na“ je zauzeto", "greška: ime „Vesna“ je zauzeto"}
        << Lines{};
    // The marks come both as ready-made letters and as a separate combining one, and the Cyrillic
    // letters both mixed with Latin ones and as a whole word. Marta goes through, so sharing the
    // first letters of a name is not enough to be refused.
    QTest::newRow("a name taken, with marks or in another script")
        << Lines{"V:/ime Ána\r\n/ime An\xc8\xa7\r\n/ime An\xe1\xba\xa1\r\n/ime Ana\xcc\x87\r\n/ime Mar\xd0\xbao\r\n"
                 "/ime \xd0\x9c\xd0\xb0\xd1\x80\xd0\xba\xd0\xbe\r\n/ime Marta\r\n"}
        << Lines{"ime: 6 Marta"} << Lines{"ime: 6 Marta"}
        << Lines{"greška: ime „Ána“ je zauzeto", "greška: ime „An\xc8\xa7“ je zauzeto",
                 "greška: ime „An\xe1\xba\xa1“ je zauzeto", "greška: ime „Ana\xcc\x87“ je zauzeto",
                 "greška: ime „Mar\xd0\xbao“ je zauzeto",
                 "greška: ime „\xd0\x9c\xd0\xb0\xd1\x80\xd0\xba\xd0\xbe“ je zauzeto", "ime: 6 Marta"};
    // The receiver is found by the same name without marks, in other case or in Cyrillic, while
    // the name announced keeps its marks.
    QTest::newRow("to a name without its marks")
        << Lines{"V:/ime Šćepan\r\n", "A:/msg scepan x\r\n/msg ШЋЕПАН y\r\n"}
        << Lines{"ime: 6 Šćepan", "privatno: 4 6: x", "privatno: 4 6: y"} << Lines{"ime: 6 Šćepan"}
        << Lines{"ime: 6 Šćepan", "privatno: 4 6: x", "privatno: 4 6: y"};
    // The check for a taken name must leave out the one who asks, or nobody could change the case
    // of their own name.
    QTest::newRow("one's own name in another case is still one's own")
        << Lines{"A:/ime ANA\r\n"} << Lines{"ime: 4 ANA"} << Lines{"ime: 4 ANA"} << Lines{"ime: 4 ANA"};
    // A gets nothing, having left; the name is free by the next step of the script.
    QTest::newRow("a name is free once its connection has left")
        << Lines{"-A", "B:/ime ana\r\n"} << Lines{}
        << Lines{"dekonekcija: 4", "ime: 5 ana"} << Lines{"dekonekcija: 4", "ime: 5 ana"};
    // Taking a new name lets go of the old one, and "ana" is not held to be the same as "Ana K.".
    QTest::newRow("a name given up is free")
        << Lines{"A:/ime Ana K.\r\n", "B:/ime ana\r\n"} << Lines{"ime: 4 Ana K.", "ime: 5 ana"}
        << Lines{"ime: 4 Ana K.", "ime: 5 ana"} << Lines{"ime: 4 Ana K.", "ime: 5 ana"};
}

void TestRoom::privateLinesAndNames()
{
    QFETCH(QList<QByteArray>, script);
    QFETCH(QList<QByteArray>, toA);
    QFETCH(QList<QByteArray>, toB);
    QFETCH(QList<QByteArray>, toV);

    room = std::make_unique<ChatRoom>(&fakeNow, false, CodePage::Encoding(QStringLiteral("UTF-8")), RelayLimits::Off(), nullptr);
    run({"+A", "+B", "+V", "A:/ime Ana\r\n", "B:/ime Marko\r\n", "V:/ime Vesna\r\n"});
    // Joins, greetings and the three names are dropped here, so that the tables hold only what the
    // script brings about.
    for (const char c : {'A', 'B', 'V'})
        peer(c)->Sent.clear();
    lines.clear();
    run(script);
    QCOMPARE(linesSentTo(peer('A')), toA);
    QCOMPARE(linesSentTo(peer('B')), toB);
    QCOMPARE(linesSentTo(peer('V')), toV);
    // Never kept; the log says who wrote to whom, never what.
    static const QRegularExpression note(QStringLiteral("^privately: privatno: \\d \\(\\w+\\) → \\d \\([\\w. ]+\\)$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    // The pattern ends at the closing bracket, so message text after the names would fail it.
    // Unicode properties let \w match letters such as Š. The receiver's name may have spaces and
    // dots, the sender's may not, so a row whose sender has such a name needs a wider pattern.
    for (const QString &line : std::as_const(lines))
        if (line.startsWith(QStringLiteral("privately")))
            QVERIFY2(note.match(line).hasMatch(), qPrintable(line));
    // A private line may be logged, but not even the note of who wrote to whom may be among the
    // kept ones.
    for (const QString &line : std::as_const(kept))
        QVERIFY2(!line.contains(QStringLiteral("privatno")), qPrintable(line));
}

void TestRoom::longCommandsStayWhole_data()
{
    // Ana (4), Marko (5) and Vesna (6), named; Ana's lines wait for their
    // end at most 16 characters, and she is read readSize bytes at a time.
    QTest::addColumn<qint64>("readSize");
    QTest::addColumn<QList<QByteArray>>("script");
    QTest::addColumn<QList<QByteArray>>("toA");
    QTest::addColumn<QList<QByteArray>>("toB");
    QTest::addColumn<QList<QByteArray>>("toV");
    using Lines = QList<QByteArray>;
    // 29 characters, so a command that carries it is past the limit of 16 whatever its word.
    const QByteArray secret = "tajna tajna tajna tajna tajna";
    // The answer names the command word as it was typed, capitals included, and repeats nothing of
    // what followed it.
    const auto refused = [](const char *word) {
        return "greška: red s komandom " + QByteArray(word) + " je duži od 16 znakova; odbijen je ceo";
    };
    // "posle" shows that reading goes on as usual after the refused line.
    QTest::newRow("a private line") << qint64(1024) << Lines{"A:/msg Marko " + secret + "\r\nposle\r\n"}
                                    << Lines{refused("/msg"), "4: posle"} << Lines{"4: posle"} << Lines{"4: posle"};
    // At 5 bytes a read the limit is passed in the fourth one. The refusal must come once, and the
    // reads after it must still be dropped up to the end of the line, or the tail would be said as
    // text.
    QTest::newRow("over many reads") << qint64(5) << Lines{"A:/PORUKA Marko " + secret + "\r\nposle\r\n"}
                                     << Lines{refused("/PORUKA"), "4: posle"} << Lines{"4: posle"}
                                     << Lines{"4: posle"};
    // The dropping stops at each line end, here a bare '\n', so the second command is recognised
    // as a new one and gets its own refusal.
    QTest::newRow("over many reads, two of them")
        << qint64(7) << Lines{"A:/msg Marko " + secret + "\n/msg Marko " + secret + "\r\nposle\r\n"}
        << Lines{refused("/msg"), refused("/msg"), "4: posle"} << Lines{"4: posle"} << Lines{"4: posle"};
    // 24, 38 and 20 characters. The rule holds for commands of all kinds, not just for private
    // lines.
    QTest::newRow("a name, a passphrase, a catch-up")
        << qint64(1024)
        << Lines{"A:/ime Ana Marija Petrović\n/lozinka " + secret + "\n/posle 1234567890123\nposle\n"}
        << Lines{refused("/ime"), refused("/lozinka"), refused("/posle"), "4: posle"} << Lines{"4: posle"}
        << Lines{"4: posle"};
    // The first 16 characters are said as a line of their own. What follows looks like a command
    // but does not start the line that was sent, so it is said as text as well.
    QTest::newRow("the rest of a long line is text, commands too")
        << qint64(1024) << Lines{"A:0123456789abcdef/msg Marko tajna\r\n"}
        << Lines{"4: 0123456789abcdef", "4: /msg Marko tajna"} << Lines{"4: 0123456789abcdef", "4: /msg Marko tajna"}
        << Lines{"4: 0123456789abcdef", "4: /msg Marko tajna"};
    // Exactly 16 characters: the limit itself still passes.
    QTest::newRow("just short enough") << qint64(1024) << Lines{"A:/msg Marko tajna\n"}
                                       << Lines{"privatno: 4 5: tajna"} << Lines{"privatno: 4 5: tajna"} << Lines{};
    // Within the limit but never ended: it is not carried out, and it is not said as last words
    // either, as ordinary text would be.
    QTest::newRow("unfinished when it leaves") << qint64(1024) << Lines{"A:/msg Marko hej", "-A"} << Lines{}
                                               << Lines{"dekonekcija: 4"} << Lines{"dekonekcija: 4"};
    // Already past the limit, so A gets its refusal, while the others hear of nothing but the
    // leave.
    QTest::newRow("cut, when it leaves") << qint64(1024) << Lines{"A:/msg Marko " + secret, "-A"}
                                         << Lines{refused("/msg")} << Lines{"dekonekcija: 4"} << Lines{"dekonekcija: 4"};
}

// A command is carried out whole or refused: no part of one too long to
// wait for its end is said to the room, nor kept, nor logged.
void TestRoom::longCommandsStayWhole()
{
    QFETCH(qint64, readSize);
    QFETCH(QList<QByteArray>, script);
    QFETCH(QList<QByteArray>, toA);
    QFETCH(QList<QByteArray>, toB);
    QFETCH(QList<QByteArray>, toV);

    room = std::make_unique<ChatRoom>(&fakeNow, false, CodePage::Encoding(QStringLiteral("UTF-8")), RelayLimits::Off(), nullptr);
    // Otherwise the end of each read would end the line, and no line would ever wait for the rest
    // of itself.
    peer('A')->ReadEndsLine = false;
    peer('A')->LongestWait = 16;
    run({"+A", "+B", "+V", "A:/ime Ana\r\n", "B:/ime Marko\r\n", "V:/ime Vesna\r\n"});
    for (const char c : {'A', 'B', 'V'})
        peer(c)->Sent.clear();
    lines.clear();
    // Set only now, so that the joins and names above are read in the usual way.
    peer('A')->ReadSize = readSize;
    run(script);
    QCOMPARE(linesSentTo(peer('A')), toA);
    QCOMPARE(linesSentTo(peer('B')), toB);
    QCOMPARE(linesSentTo(peer('V')), toV);
    // Looks for the word twice in a row, which only the long text has: a single "tajna" is rightly
    // logged in the row where the rest of a long line is said as text.
    for (const QString &line : std::as_const(lines))
        QVERIFY2(!line.contains(QStringLiteral("tajna tajna")), qPrintable(line));
}

void TestRoom::pacing()
{
    // A burst, then the rest as the tokens come back; in order, and the
    // connection held in between.
    room = std::make_unique<ChatRoom>(&fakeNow, false, CodePage::Encoding(QStringLiteral("UTF-8")), RelayLimits(), nullptr);
    FakePeer *a = peer('A');
    join(a);
    // Drops the join and the greeting, so that line i of what was sent is number i.
    a->Sent.clear();
    const int burst = RelayLimits().LineBurst;
    // Five more than the burst, so the last ones have to wait for tokens.
    for (int i = 0; i < burst + 5; ++i)
        a->Input += QByteArray::number(i) + "\r\n";
    read(a);
    QCOMPARE(linesSentTo(a).size(), burst);
    QVERIFY(a->HeldForMs > 0);
    QVERIFY(a->HasInput());
    // A pass that finds input left but no hold fails at once, since then something other than the
    // pace stopped the reading.
    while (a->HasInput()) {
        QVERIFY(a->HeldForMs > 0);
        // Moves the clock by just the wait the peer was given and clears it in the same step;
        // without the clearing read() would return at once and the loop would not end.
        clockMs += std::exchange(a->HeldForMs, 0);
        read(a);
    }
    const QList<QByteArray> sent = linesSentTo(a);
    QCOMPARE(sent.size(), burst + 5);
    for (int i = 0; i < sent.size(); ++i)
        QCOMPARE(sent.at(i), "4: " + QByteArray::number(i));
}

void TestRoom::heldLine_data()
{
    QTest::addColumn<bool>("waited");

    QTest::newRow("waited off: it goes first, then the unfinished one") << true;
    QTest::newRow("gone while it waits: neither is said") << false;
}

void TestRoom::heldLine()
{
    // The line its pace held back stays with the session, which pushes it
    // first once the wait is over; nothing is read behind it meanwhile.
    QFETCH(bool, waited);

    room = std::make_unique<ChatRoom>(&fakeNow, false, CodePage::Encoding(QStringLiteral("UTF-8")), RelayLimits(), nullptr);
    FakePeer *a = peer('A');
    // Keeps "unfinished" from being taken as a line just because the read is over.
    a->ReadEndsLine = false;
    join(a);
    const int burst = RelayLimits().LineBurst;
    for (int i = 0; i < burst; ++i)
        a->Input += QByteArray::number(i) + "\r\n";
    // "late" is the first line past the burst, so the pace holds it; the text behind it has no
    // end.
    a->Input += "late\r\nunfinished";
    read(a);
    // The join is not kept, so just the lines of the burst are counted.
    QCOMPARE(kept.size(), burst);
    QVERIFY(a->HeldForMs > 0);
    if (waited) {
        clockMs += std::exchange(a->HeldForMs, 0);
        // One Read() by hand instead of read(), to see that the first one after the wait gives the
        // held line and nothing else.
        const QList<ChatRoom::Line> next = a->Read(*room);
        QCOMPARE(next.size(), 1);
        QCOMPARE(next.constFirst().Text, QStringLiteral("late"));
        for (const ChatRoom::Line &line : next)
            record(line);
        room->Deliver(next);
    }
    leave(a);
    // After the wait "late" has been said, and "unfinished" follows as last words on leaving: two
    // more. Without it both are lost and the count stays at the burst.
    QCOMPARE(kept.size(), burst + (waited ? 2 : 0));
    if (waited)
        QCOMPARE(kept.constLast(), QStringLiteral("4: unfinished"));
}

void TestRoom::backPressure_data()
{
    // Bytes of output the reading peer may still cause; compared with the wire length of its
    // lines, not with what it typed.
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("backlog");
    QTest::addColumn<int>("lines");

    // Each line is "4: aaaaa\r\n", ten bytes.
    QTest::newRow("all fit") << qint64(1000) << false << 3;
    // Two lines make 20 bytes; a third would make 30, which is past 25.
    QTest::newRow("two fit") << qint64(25) << false << 2;
    // Without this exception a line longer than the whole budget would wait for ever.
    QTest::newRow("one goes however long, with nothing backed up") << qint64(5) << false << 1;
    QTest::newRow("none goes into a backlog") << qint64(5) << true << 0;
}

void TestRoom::backPressure()
{
    QFETCH(qint64, budget);
    QFETCH(bool, backlog);
    QFETCH(int, lines);

    room = std::make_unique<ChatRoom>(&fakeNow, false, CodePage::Encoding(QStringLiteral("UTF-8")), RelayLimits::Off(), nullptr);
    FakePeer *a = peer('A');
    FakePeer *b = peer('B');
    join(a);
    join(b);
    b->Sent.clear();
    // Set on A, who speaks, not on B, who receives: the one that causes the output is the one made
    // to wait.
    a->Budget = budget;
    a->Backlog = backlog;
    a->Input = "aaaaa\r\naaaaa\r\naaaaa\r\n";
    read(a);
    QCOMPARE(linesSentTo(b).size(), lines);
    // Counts lines as sent, with number and line end, and leaves out the line that has to wait.
    QCOMPARE(a->ProducedBytes, 10 * lines);
    QCOMPARE(a->WaitingForRoom, lines < 3);
    // Once there is room, the rest in order.
    a->Budget = 1000;
    // The test plays the relay's part and clears the flags itself. The comparison below then shows
    // that the waiting line was neither lost nor said twice.
    a->Backlog = false;
    a->WaitingForRoom = false;
    read(a);
    QCOMPARE(linesSentTo(b), QList<QByteArray>(3, "4: aaaaa"));
}

void TestRoom::joinStorm()
{
    // Past the storm's joins in a second, the others hear of a newcomer
    // once it speaks (or the storm lets up), and of one gone by then never.
    room = std::make_unique<ChatRoom>(&fakeNow, false, CodePage::Encoding(QStringLiteral("UTF-8")), RelayLimits::Off(), nullptr);
    std::vector<std::unique_ptr<FakePeer>> crowd;
    // The peers are 100 to 122. With StormJoins at 20, the three from 120 on come past the storm;
    // the numbers written out below depend on that value.
    for (int i = 0; i < ChatRoom::StormJoins + 3; ++i) {
        crowd.push_back(std::make_unique<FakePeer>(100 + i));
        join(crowd.back().get());
    }
    FakePeer *first = crowd.front().get();
    FakePeer *late = crowd.at(ChatRoom::StormJoins).get();
    FakePeer *gone = crowd.back().get();
    // The newcomer itself is told of its join at once; only the others have to wait for it.
    QVERIFY(late->Sent.startsWith("konekcija: 120\r\n"));
    // The text is the start of all three late joins, 120 to 122, so one check covers them.
    QVERIFY(!first->Sent.contains("konekcija: 12"));
    leave(gone);
    // The owner of the room still sees this leave, though the peers are never told of it.
    QCOMPARE(lines.constLast(), QStringLiteral("dekonekcija: 122"));
    late->Input = "evo me\r\n";
    read(late);
    // The join held back comes right before the first words, so nobody hears from a number they
    // were not told of.
    QVERIFY(first->Sent.endsWith("konekcija: 120\r\n120: evo me\r\n"));
    // The silent one once the storm lets up.
    QTRY_VERIFY(first->Sent.endsWith("konekcija: 121\r\n"));
    // Checked after 121 has been told, when the storm is over, so 122 is not merely late. The wait
    // above runs on events in real time; the fake clock is not moved.
    QVERIFY(!first->Sent.contains("122"));
}

void TestRoom::whatIsKept_data()
{
    QTest::addColumn<QList<QByteArray>>("script");
    QTest::addColumn<QStringList>("kept");
    // A line keeps the name its speaker had when it was said: "jedan" stays without one although
    // Ana is named right after it.
    QTest::newRow("lines, with the name then")
        << QList<QByteArray>{"+A", "A:jedan\r\n/ime Ana\r\ndva\r\n"} << QStringList{"4: jedan", "4 (Ana): dva"};
    // Every client window gives its name each time it connects.
    QTest::newRow("a first name is told, not kept") << QList<QByteArray>{"+A", "A:/ime Ana\r\n"} << QStringList{};
    // Vera is kept once: the first name is not a change, and asking for the name one already has
    // is not one either.
    QTest::newRow("a change of name is kept")
        << QList<QByteArray>{"+A", "A:/ime Ana\r\n/ime Vera\r\n/nick Vera\r\n"} << QStringList{"ime: 4 Vera"};
    QTest::newRow("no answers, joins, leaves or catch-ups")
        << QList<QByteArray>{"+A", "+B", "A:/ime 12\r\n/posle 3\r\n", "-B"} << QStringList{};
    QTest::newRow("the last words of one that leaves")
        << QList<QByteArray>{"+A", "A:kraj bez kraja reda", "-A"} << QStringList{"4: kraj bez kraja reda"};
}

void TestRoom::whatIsKept()
{
    QFETCH(QList<QByteArray>, script);
    // Hides the member of the same name, as lines does in conversations(); the comparison at the
    // end needs this->kept.
    QFETCH(QStringList, kept);
    room = std::make_unique<ChatRoom>(&fakeNow, false, CodePage::Encoding(QStringLiteral("UTF-8")), RelayLimits::Off(), nullptr);
    // Steps are written as for run().
    for (const QByteArray &step : std::as_const(script)) {
        FakePeer *p = peer(step.at(step.front() == '+' || step.front() == '-' ? 1 : 0));
        if (step.front() == '+')
            join(p);
        else if (step.front() == '-')
            leave(p);
        else {
            p->Input += step.mid(2);
            read(p);
        }
    }
    QCOMPARE(this->kept, kept);
}


void TestRoom::commandTable_data()
{
    // What A (4) sends with B (5) there; what the room made of it, as its
    // owner sees it; what B got.
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("made");
    QTest::addColumn<QByteArray>("toB");

    QTest::newRow("/ime") << QByteArray("/ime Ana") << QStringLiteral("ime: 4 Ana") << QByteArray("ime: 4 Ana\r\n");
    QTest::newRow("/nick, in capitals") << QByteArray("/NICK Ana") << QStringLiteral("ime: 4 Ana")
                                        << QByteArray("ime: 4 Ana\r\n");
    QTest::newRow("/ime refused") << QByteArray("/ime ") << QStringLiteral("4 alone: greška: ime je prazno (primer: /ime Ana)")
                                  << QByteArray();
    // The number serves as the receiver's name, as nobody here has taken one. The text reaches B
    // but is left out of the log line.
    QTest::newRow("/msg") << QByteArray("/msg 5 tajna") << QStringLiteral("privately: privatno: 4 → 5")
                          << QByteArray("privatno: 4 5: tajna\r\n");
    QTest::newRow("/poruka") << QByteArray("/Poruka 5 tajna") << QStringLiteral("privately: privatno: 4 → 5")
                             << QByteArray("privatno: 4 5: tajna\r\n");
    // The answer goes to A alone and B gets nothing, so a passphrase typed in a room that asks for
    // none is not said to the others.
    QTest::newRow("/lozinka") << QByteArray("/lozinka tajna")
                              << QStringLiteral("4 alone: greška: lozinka ovde nije potrebna; niko drugi je nije video")
                              << QByteArray();
    QTest::newRow("/posle N") << QByteArray("/posle 12") << QStringLiteral("4 catches up after 12") << QByteArray();
    QTest::newRow("/posle") << QByteArray("/POSLE") << QStringLiteral("4 catches up after nothing") << QByteArray();
    QTest::newRow("/posle refused") << QByteArray("/posle x")
                                    << QStringLiteral("4 alone: greška: /posle traži broj poruke (npr. /posle 120) "
                                                      "ili ništa")
                                    << QByteArray();
    QTest::newRow("a word that only starts like one") << QByteArray("/imena") << QStringLiteral("4: /imena")
                                                       << QByteArray("4: /imena\r\n");
}

void TestRoom::commandTable()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, made);
    QFETCH(QByteArray, toB);

    room = std::make_unique<ChatRoom>(&fakeNow, false, CodePage::Encoding(QStringLiteral("UTF-8")), RelayLimits::Off(), nullptr);
    run({"+A", "+B"});
    // B already has its join and greeting; only the bytes after this point belong to the command.
    const qsizetype before = peer('B')->Sent.size();
    lines.clear();
    run({"A:" + sent + "\r\n"});
    // Compared as a whole list, so a second line made by the same command would fail the row.
    QCOMPARE(lines, QStringList{made});
    QCOMPARE(peer('B')->Sent.mid(before), toB);
    // Every word of the table is one of these rows.
    const QStringView word = ChatCommand::Word(QString::fromUtf8(sent));
    if (!word.isEmpty())
        QVERIFY(RoomCommand::Find(word));
}

// Makes a main() with a QCoreApplication and no GUI, which the posted events and the wait in
// joinStorm() need. The moc file is included below because the Q_OBJECT class is defined in this
// .cpp and not in a header.
QTEST_GUILESS_MAIN(TestRoom)
#include "tst_room.moc"
