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
    // How long a reader may hold a backlog taking (nearly) nothing before
    // it is let go.
    int StallLimitMs = 10000;
    // What a passphrase try waits past the free ones, at first.
    int PassphraseWaitMs = 10000;

    // A peer that vanished (power cut, Wi-Fi gone: no FIN, no RST) is let
    // go within about two minutes. Idle, after IdleS seconds of silence and
    // unanswered probes every IntervalS seconds; with output unacknowledged
    // for UnackedS seconds, whatever the probes say.
    struct KeepAlive
    {
        int IdleS = 45;
        int IntervalS = 10;
        int Count = 5;
        int UnackedS = 90;
    };
    KeepAlive Probes;

    // Every limit off: raw speed, for benchmarks and tests of the rest.
    static RelayLimits Off();
};
