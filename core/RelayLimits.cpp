/*
 * Holds one set of limits for the whole process; a reference from Get sees later Set calls.
 */
#include "RelayLimits.h"

namespace {
RelayLimits current;
}

RelayLimits RelayLimits::Off()
{
    RelayLimits limits;
    limits.LinesPerSecond = 0;
    limits.SendBudget = 0;
    limits.MaxPerAddress = 0;
    return limits;
}

const RelayLimits &RelayLimits::Get()
{
    return current;
}

void RelayLimits::Set(const RelayLimits &limits)
{
    current = limits;
}
