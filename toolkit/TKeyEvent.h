#pragma once

#include "core/base/Events.h"

#include <QtGlobal>

#include <functional>

// A key as the window components report it: the Windows virtual key code
// and the modifiers held. Only windows have keys, so the relay has none.
using WORD = quint16;

enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

using TKeyEvent = std::function<void(TObject *Sender, WORD &Key, TShiftState Shift)>;
