/*
 * Zeroes the rates and the count whose 0 means unlimited; other defaults stay.
 */
#include "core/base/RelayLimits.h"

RelayLimits RelayLimits::Off()
{
    RelayLimits limits;
    limits.LinesPerSecond = 0;
    limits.SendBudget = 0;
    limits.MaxPerAddress = 0;
    return limits;
}
