#pragma once

struct CommandLine;

// Runs the relay with no window and no display, on the application object
// that the caller made: every log line goes to standard output (and with
// --log to a file), errors to standard error; SIGINT or SIGTERM end it.
// Returns the exit code.
int RunHeadlessServer(const CommandLine &options);
