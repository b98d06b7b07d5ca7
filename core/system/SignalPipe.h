#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>

// Runs action from the message loop whenever the process gets one of the
// signals, for as long as context lives (or for good, without one). The
// handler only writes a byte to a socket pair; the loop does the rest.
// Call after the application object; each signal can be watched once.
// Returns false (and changes nothing) if it cannot be set up.
bool WatchSignals(std::initializer_list<int> numbers, QObject *context, std::function<void()> action);
