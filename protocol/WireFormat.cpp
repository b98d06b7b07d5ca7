/*
 * Keeps one process-wide flag, off until SetLegacy changes it.
 */
#include "WireFormat.h"

namespace {
bool legacy = false;
}

bool WireFormat::Legacy() { return legacy; }
void WireFormat::SetLegacy(bool value) { legacy = value; }
