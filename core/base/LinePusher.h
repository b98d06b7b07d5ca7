#pragma once

#include "protocol/LineSplitter.h"
#include "core/base/LineSink.h"
#include "core/base/Pacing.h"
#include "core/base/RelayLimits.h"

#include <QString>

#include <functional>
#include <optional>

class RoomPeer;

// A session's side of a read: its pace, the line its pace or the budget
// held back, and the loop that pushes its lines into a sink, that line
// first. Its owner feeds the splitter and does what the read ends with.
class LinePusher
{
public:
    explicit LinePusher(const RelayLimits &limits = RelayLimits::Off());

    // How one read ended: held by its pace for HoldMs; waiting for room;
    // what its lines added to every queue, when that is to be told.
    struct Result
    {
        qint64 HoldMs = 0;
        bool NoRoom = false;
        bool Told = false;
        qint64 Produced = 0;
    };

    // feed takes what was received into the splitter (not while a line
    // held back waits); the splitter's lines go to sink, as far as it takes
    // them.
    Result PushLines(RoomPeer *from, LineSplitter &splitter, const std::function<void()> &feed, LineSink &sink,
                     LineSink::Budget budget);
    // The old format: read gives what was received, decoded, at most most.
    Result PushText(RoomPeer *from, const std::function<QString(qint64)> &read, LineSink &sink,
                    LineSink::Budget budget);

    // A line its pace or the budget held back waits to be pushed.
    bool Holding() const { return kept.has_value(); }
    Pacing &Pace() { return pace; }

private:
    Pacing pace;
    std::optional<QString> kept;
    LineSplitter::Piece keptPiece;
};
