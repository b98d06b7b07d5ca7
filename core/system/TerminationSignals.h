#pragma once

#include <functional>

// Runs action on the UI thread, from the message loop, whenever the
// process gets SIGINT or SIGTERM, so that the program can end the way it
// ends when the user closes it. Call once, after the application object.
// Returns false (and changes nothing) if it cannot be set up.
bool OnTerminationSignal(std::function<void()> action);
