/*
 * Runs a connection's reading side in memory. Read wraps the room in a sink, the pusher draws
 * bytes out of Input through the decoder and splitter, and the lines the room makes gather in that
 * sink until Read returns them. When the sink wants whole reads, the splitter is bypassed. How a
 * push ended stays in the public fields, which nothing here clears.
 */
#include "tests/FakePeer.h"

#include <algorithm>
#include <utility>

namespace {

// The room as its relay's sink: what one read made, collected.
class RoomSink : public LineSink
{
public:
    explicit RoomSink(ChatRoom &room) : room(room) {}

    bool WholeReads() const override { return room.Legacy(); }
    qint64 ReadBegins(RoomPeer *from) override { return room.ReadBegins(from); }
    Answer Push(RoomPeer *from, const QString &line, LineSplitter::Piece piece, Pacing &pace, Budget &budget) override
    {
        return room.Take(from, line, piece, pace, budget, Made);
    }
    Answer TextRoom(RoomPeer *from, Pacing &pace, const Budget &budget, qint64 &most) override
    {
        return room.TextRoom(from, pace, budget, most);
    }
    Answer PushText(RoomPeer *from, const QString &text, Budget &budget) override
    {
        return room.TakeText(from, text, budget, Made);
    }
    void ReadDone(RoomPeer *) override {}

    QList<ChatRoom::Line> Made;

private:
    ChatRoom &room;
};

}

FakePeer::FakePeer(quint32 number)
    : number(number)
{
}

QByteArray FakePeer::take(qint64 most)
{
    // A negative most takes nothing; with ReadSize 4, most 10 and Input "abcdef" this returns
    // "abcd" and leaves "ef".
    const QByteArray piece = Input.left(std::clamp<qint64>(most, 0, ReadSize));
    Input.remove(0, piece.size());
    return piece;
}

void FakePeer::readLines()
{
    splitter.SetLongestWait(LongestWait);
    // Text already waiting in the splitter goes first, so Input stays untouched until that is used
    // up.
    if (!splitter.Waiting())
        splitter.Feed(decoder.ToWide(take(ReadSize)), ReadEndsLine);
}

QString FakePeer::Unfinished()
{
    // Both are finished even when a holding pusher makes the result empty.
    const QString rest = splitter.Finish() + decoder.Finish();
    return pusher.Holding() ? QString() : rest;
}

void FakePeer::PushLines(LineSink &sink)
{
    LineSink::Budget budget;
    budget.Allowance = Budget;
    budget.Memory = Memory;
    budget.Backlog = [this] { return Backlog; };
    const LinePusher::Result result = sink.WholeReads()
        ? pusher.PushText(this, [this](qint64 most) { return decoder.ToWide(take(most)); }, sink, std::move(budget))
        : pusher.PushLines(this, splitter, [this] { readLines(); }, sink, std::move(budget));
    if (result.HoldMs > 0)
        HeldForMs = result.HoldMs;
    if (result.NoRoom)
        WaitingForRoom = true;
    if (result.Told)
        ProducedBytes += result.Produced;
}

QList<ChatRoom::Line> FakePeer::Read(ChatRoom &room)
{
    // The pusher is made once, from the first room's limits, and lasts across later reads.
    if (!paced) {
        pusher = LinePusher(room.Limits());
        paced = true;
    }
    RoomSink sink(room);
    PushLines(sink);
    return std::move(sink.Made);
}


int FakePeer::SendText(const QByteArray &bytes, int)
{
    Sent += bytes;
    return int(bytes.size());
}
