// The relay's room itself, with a few peers that have no socket: the input
// decides who joins, who sends which bytes in which pieces (names, catch-up
// requests, anything), who is held back by its pace or by full queues, and
// who leaves. Whatever happens, every peer present gets every line relayed
// while it was there, in the order the room relayed them; an answer goes to
// its sender alone; and nothing a peer sent starts a line of its own.
//
// Input: byte 0 picks the old wire format (bit 0), pacing (bit 1) and the
// encoding (bit 2); then each step is a byte (what, and which peer) and
// what that step needs.

#include "core/room/ChatRoom.h"
#include "protocol/CodePage.h"
#include "tests/FakePeer.h"
#include "protocol/HistoryLine.h"
#include "protocol/LineSplitter.h"
#include "core/base/RelayLimits.h"
#include "protocol/RelayLine.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

namespace {

constexpr int Peers = 4;

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_room: %s\n", what);
        std::abort();
    }
}

qint64 clockMs = 0;
qint64 fakeNow() { return clockMs; }

const char *const Commands[] = {"/ime Ana\r\n", "/nick Boro\r\n", "/ime 7\r\n", "/ime\r\n", "/posle 3\r\n",
                                "/posle\r\n", "/posle x\r\n", "/IME  Ana \r\n", "\r\n", "\xe2\x80\xa8",
                                "/msg Ana tajna\r\n", "/poruka boro x\r\n", "/msg Ana\r\n", "/msg 7 x\r\n",
                                "/msg \"Ana\" x\r\n", "/msg Ana vidimo se\r\n", "/ime Ana vidimo\r\n",
                                "/msg Ana 0123456789abcdefghijklmnopqrstuvwxyz\r\n"};

struct Slot
{
    std::unique_ptr<FakePeer> peer;
    // Where the relayed lines were when it joined.
    qsizetype from = 0;
    qint64 heldUntil = 0;
    // Answers the room sent it, and everything under the old format.
    int answers = 0;
    // Private lines to or from it.
    int privates = 0;
    QByteArray expected;
};

class Driver
{
public:
    Driver(bool legacy, const CodePage::Encoding &encoding, const RelayLimits &limits)
        : legacy(legacy), encoding(encoding), room(&fakeNow, legacy, encoding, limits, nullptr)
    {
    }

    void Join(int i)
    {
        Slot &s = seats[i];
        // A number is free again once its connection has gone.
        s = Slot();
        s.peer = std::make_unique<FakePeer>(quint32(4 + i));
        s.from = relayed.size();
        relay(room.Joined(s.peer.get()));
        room.Greet(s.peer.get());
    }

    void Leave(int i)
    {
        Slot &s = seats[i];
        // Its own share ends where it leaves; held back, it got a part of it.
        verify(s, !s.peer->HistoryPending);
        const QList<ChatRoom::Line> last = room.Left(s.peer.get(), s.peer->Unfinished());
        for (const ChatRoom::Line &line : last) {
            if (line.Kept())
                relayed.append(shown(line.Wire));
            relay(line);
        }
        s = Slot();
    }

    void Read(int i)
    {
        Slot &s = seats[i];
        FakePeer *p = s.peer.get();
        for (int reads = 0; reads < 8 && p->HasInput() && !p->WaitingForRoom && clockMs >= s.heldUntil; ++reads) {
            p->HeldForMs = 0;
            using Kind = ChatRoom::Line::Kind;
            QList<ChatRoom::Line> batch;
            for (ChatRoom::Line line : p->Read(room)) {
                Check(line.Peer == p, "a line of another peer");
                if (line.Type == Kind::CatchUp) {
                    room.Deliver(std::exchange(batch, {}));
                    // As the relay does it, with its history still to come.
                    room.SetNumbered(p);
                    room.Hold(p);
                    continue;
                }
                if (line.Type == Kind::Private) {
                    Check(!line.Kept(), "a private line kept");
                    Check(!line.Log.contains(line.Wire.mid(line.Wire.indexOf(QStringLiteral(": "), 10))),
                          "a private text in the log");
                    ++s.privates;
                    for (Slot &other : seats)
                        if (other.peer.get() == line.To && line.To != p)
                            ++other.privates;
                } else if (line.Type == Kind::Answer) {
                    if (!line.Wire.isEmpty())
                        ++s.answers;
                    if (legacy)
                        s.expected += room.BytesOf(line);
                } else {
                    Check(line.ToEveryone(), "a read made a line of the room's own");
                    if (!legacy && line.Type == Kind::Said)
                        Check(line.Wire.startsWith(RelayLine::Number(p->Handle()) + QStringLiteral(": ")),
                              "a line not behind its sender's number");
                    relayed.append(shown(line.Wire));
                    keep(line);
                    if (legacy)
                        expectAll(room.BytesOf(line));
                }
                batch.append(std::move(line));
            }
            room.Deliver(batch);
            if (p->HeldForMs > 0)
                s.heldUntil = clockMs + p->HeldForMs;
        }
    }

    void Finish()
    {
        for (Slot &s : seats) {
            if (!s.peer)
                continue;
            s.peer->Budget = std::numeric_limits<qint64>::max();
            s.peer->WaitingForRoom = false;
        }
        clockMs += 3600 * 1000;
        for (int i = 0; i < Peers; ++i)
            if (seats[i].peer)
                Read(i);
        QCoreApplication::sendPostedEvents(&room);
        for (Slot &s : seats)
            if (s.peer) {
                room.Release(s.peer.get());
                verify(s, true);
            }
    }

    void Step(uint8_t op, const uint8_t *&data, const uint8_t *end)
    {
        const int i = (op >> 4) % Peers;
        Slot &s = seats[i];
        const auto next = [&] { return data < end ? *data++ : uint8_t(0); };
        switch (op & 0x0f) {
        case 0:
        case 1:
            if (!s.peer)
                Join(i);
            else
                Leave(i);
            break;
        case 2: case 3: case 4: case 5: case 6: {
            if (!s.peer)
                break;
            const qsizetype want = 1 + next() % 48;
            const qsizetype n = std::min<qsizetype>(end - data, want);
            s.peer->Input.append(reinterpret_cast<const char *>(data), n);
            data += n;
            Read(i);
            break;
        }
        case 7:
            if (s.peer) {
                s.peer->Input += Commands[next() % (sizeof Commands / sizeof *Commands)];
                Read(i);
            }
            break;
        case 8:
            clockMs += next() * 20;
            break;
        case 9:
            if (s.peer)
                s.peer->ReadSize = 1 + next() % 16;
            break;
        case 10:
            // Full queues, or room again.
            if (s.peer) {
                const uint8_t b = next();
                s.peer->Budget = b < 128 ? b : std::numeric_limits<qint64>::max();
                s.peer->Backlog = b & 1;
                s.peer->WaitingForRoom = s.peer->WaitingForRoom && b < 128;
            }
            break;
        case 11:
            if (s.peer)
                room.Release(s.peer.get());
            break;
        case 12:
            // The end of a pass: the leaves go out.
            QCoreApplication::sendPostedEvents(&room);
            break;
        case 13:
            // As a connection that has ended a line: lines wait for their
            // end, up to a longest, and a command that reaches it is refused.
            if (s.peer) {
                s.peer->ReadEndsLine = false;
                s.peer->LongestWait = 8 + next() % 32;
            }
            break;
        default:
            if (s.peer)
                Read(i);
            break;
        }
    }

private:
    void relay(ChatRoom::Line line)
    {
        if (legacy && line.Type != ChatRoom::Line::Kind::UnseenLeave)
            expectAll(room.BytesOf(line));
        keep(line);
        room.Deliver({line});
    }

    // A line as a peer decodes it, with what the encoding lacks replaced.
    // Lines are UTF-8, whatever the code page; the old format is in it.
    QString shown(const QString &wire) const
    {
        if (!legacy)
            return QString::fromUtf8(wire.toUtf8());
        return encoding.NewDecoder().ToWide(encoding.ToAnsi(wire, CodePage::Lacking::AsConverted));
    }

    void keep(ChatRoom::Line &line)
    {
        if (line.Kept() && room.AnyNumbered())
            line.Numbered = room.Encode(HistoryLine::Numbered(++kept, line.Wire));
    }

    void expectAll(const QByteArray &bytes)
    {
        for (Slot &s : seats)
            if (s.peer)
                s.expected += bytes;
    }

    // What it got, against what was relayed while it was there.
    void verify(const Slot &s, bool whole)
    {
        const QByteArray &sent = s.peer->Sent;
        if (legacy) {
            Check(whole ? sent == s.expected : s.expected.startsWith(sent), "old format: not every piece, in order");
            return;
        }
        Check(sent.isEmpty() || sent.endsWith(RelayLine::End), "a stream that does not end with a line end");
        LineSplitter cut(LineSplitter::Ends::LfCr);
        QStringList got;
        int answers = 0;
        int privates = 0;
        for (QString line : cut.Split(QString::fromUtf8(sent), false)) {
            for (const QChar c : line)
                Check(c != QChar::LineSeparator && c != QChar::ParagraphSeparator, "a separator inside a line");
            if (const auto live = HistoryLine::ParseNumbered(line)) {
                Check(s.peer->NumberedLines, "a number for a peer that asked for none");
                line = live->Line;
            }
            if (line.startsWith(QStringLiteral("greška: ")))
                ++answers;
            if (line.startsWith(QStringLiteral("privatno: "))) {
                ++privates;
                continue;
            }
            if (!line.isEmpty() && line.front().isDigit()) {
                got.append(line);
                continue;
            }
            Check(line.startsWith(QStringLiteral("konekcija: ")) || line.startsWith(QStringLiteral("dekonekcija: "))
                      || line.startsWith(QStringLiteral("ime: ")) || line.startsWith(QStringLiteral("prisutni: "))
                      || line.startsWith(QStringLiteral("greška: ")),
                  "a line that is neither a peer's nor a notice");
        }
        QStringList want;
        for (qsizetype j = s.from; j < relayed.size(); ++j)
            if (!relayed.at(j).isEmpty() && relayed.at(j).front().isDigit())
                want.append(relayed.at(j));
        if (whole) {
            Check(got == want, "a peer present missed a line, or got them out of order");
            Check(answers == s.answers, "answers lost or sent to another");
            Check(privates == s.privates, "a private line lost or sent to another");
        } else {
            Check(got == want.mid(0, got.size()), "a held peer's lines out of order");
            Check(answers <= s.answers, "answers sent to another");
            Check(privates <= s.privates, "a private line sent to another");
        }
    }

    const bool legacy;
    const CodePage::Encoding encoding;
    ChatRoom room;
    std::array<Slot, Peers> seats;
    // Every line relayed to everyone, in order.
    QStringList relayed;
    qint64 kept = 0;
};

}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const CodePage::Encoding encoding(flags & 4 ? QStringLiteral("windows-1250") : QStringLiteral("UTF-8"));
    clockMs = 1000000;
    Driver driver(flags & 1, encoding, flags & 2 ? RelayLimits() : RelayLimits::Off());
    const uint8_t *at = data + 1;
    const uint8_t *end = data + size;
    while (at < end) {
        const uint8_t op = *at++;
        driver.Step(op, at, end);
    }
    driver.Finish();
    return 0;
}
