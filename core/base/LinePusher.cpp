/*
 * Moves one read's input into a sink, as split lines or as plain text, and reports why it stopped.
 * The sink decides on each piece; its answers update the pace and set the hold time. A refused
 * line stays in kept across calls, while text is read only once the sink has room for it.
 */
#include "core/base/LinePusher.h"

#include <utility>

namespace {

// A read the sink holds back before it begins (a try not judged yet):
// nothing is taken in.
bool heldBack(RoomPeer *from, LineSink &sink, LinePusher::Result &result)
{
    const qint64 wait = sink.ReadBegins(from);
    if (wait <= 0)
        return false;
    result.HoldMs = wait;
    // A held read still pairs ReadBegins with ReadDone, as the full path does at its end.
    sink.ReadDone(from);
    return true;
}

}

LinePusher::LinePusher(const RelayLimits &limits)
    : pace(limits, 0)
{
}

LinePusher::Result LinePusher::PushLines(RoomPeer *from, LineSplitter &splitter, const std::function<void()> &feed,
                                         LineSink &sink, LineSink::Budget budget)
{
    using Verdict = LineSink::Answer::Verdict;
    Result result;
    if (heldBack(from, sink, result))
        return result;
    // With A and B split and A refused, the next call offers A, then B, and feeds nothing new;
    // feeding resumes in a call that starts with nothing kept.
    if (!kept)
        feed();
    for (;;) {
        if (!kept) {
            QString next;
            if (!splitter.Next(next))
                break;
            kept = std::move(next);
            keptPiece = splitter.Last();
        }
        const LineSink::Answer answer = sink.Push(from, *kept, keptPiece, pace, budget);
        if (answer.Is == Verdict::Wait) {
            result.HoldMs = answer.WaitMs;
            break;
        }
        if (answer.Is == Verdict::NoRoom) {
            result.NoRoom = true;
            break;
        }
        // Wait and NoRoom left the loop above with the line still kept, to be offered again. From
        // here it counts as taken, so a Stop below delays only what follows it.
        kept.reset();
        if (answer.Charged)
            pace.TookLine(answer.Cost);
        if (answer.Rename)
            pace.Renamed();
        if (answer.DropRest)
            splitter.DropRest();
        if (answer.Stop) {
            result.HoldMs = answer.WaitMs;
            break;
        }
    }
    result.Told = true;
    result.Produced = budget.Produced;
    sink.ReadDone(from);
    return result;
}

LinePusher::Result LinePusher::PushText(RoomPeer *from, const std::function<QString(qint64)> &read, LineSink &sink,
                                        LineSink::Budget budget)
{
    using Verdict = LineSink::Answer::Verdict;
    Result result;
    if (heldBack(from, sink, result))
        return result;
    // Nothing here can keep refused text, so room is asked for before read takes any.
    qint64 most = 0;
    const LineSink::Answer room = sink.TextRoom(from, pace, budget, most);
    if (room.Is == Verdict::Wait)
        result.HoldMs = room.WaitMs;
    else if (room.Is == Verdict::NoRoom)
        result.NoRoom = true;
    else if (const QString text = read(most); !text.isEmpty()) {
        const LineSink::Answer answer = sink.PushText(from, text, budget);
        if (answer.Charged)
            pace.TookLine(answer.Cost);
        if (answer.Stop)
            result.HoldMs = answer.WaitMs;
        result.Told = true;
        result.Produced = budget.Produced;
    }
    sink.ReadDone(from);
    return result;
}
