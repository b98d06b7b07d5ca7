#pragma once

#include "core/log/LogFile.h"

#include <memory>

struct CommandLine;

// The log file that --log names, opened before the server starts, and
// reopened on SIGHUP. Null with no --log; on failure says why on standard
// error and returns false (the program then ends with exit code 1).
bool OpenLogFile(const CommandLine &options, std::unique_ptr<LogFile> &file);
