#pragma once

#include <QObject>

#include <functional>

// Runs action from the message loop whenever the process gets SIGHUP, for
// as long as context lives (logrotate's way of saying: reopen the log).
// Call once, after the application object; until then SIGHUP keeps its
// default and ends the process. Returns false if it cannot be set up.
bool OnHangupSignal(QObject *context, std::function<void()> action);
