#pragma once

// Runs the server with its window never shown: every log line goes to
// standard output, errors to standard error; SIGINT or SIGTERM end it.
// Returns the exit code.
int RunHeadlessServer();
