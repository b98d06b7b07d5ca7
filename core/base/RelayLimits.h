#pragma once

#include <QtGlobal>

// What one connection may make the relay do, and what all of them together
// may make it hold.
struct RelayLimits
{
    // Lines after a burst; 0: no pacing of lines (nor of renames).
    int LinesPerSecond = 10;
    int LineBurst = 20;
    // Renames that everyone is told of.
    int RenameBurst = 3;
    int RenameIntervalMs = 10000;
    // What one connection makes the server send, summed over everyone who
    // receives it; 0: no budget.
    qint64 SendBudget = 2'000'000;
    qint64 SendBurst = 1'000'000;
    // Connections open at once, and new ones per minute, from one address;
    // 0: no limit. Loopback is exempt unless LimitLoopback.
    int MaxPerAddress = 10;
    bool LimitLoopback = false;
    // Everything queued for all connections together.
    qint64 QueueBudget = 64 * 1024 * 1024;

    // Every limit off: raw speed, for benchmarks and tests of the rest.
    static RelayLimits Off();
};
