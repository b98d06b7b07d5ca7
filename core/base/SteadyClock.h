#pragma once

#include <QtGlobal>

#include <chrono>

// Monotonic milliseconds: the clock of pacing, stalls and waits, the same
// for every layer.
class SteadyClock
{
public:
    static qint64 Now()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};
