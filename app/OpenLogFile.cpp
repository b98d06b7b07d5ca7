/*
 * Opens the log named on the command line and has the hangup signal reopen it; with no path it
 * succeeds and leaves `file` untouched.
 */
#include "app/OpenLogFile.h"

#include "app/CommandLine.h"
#include "core/system/HangupSignal.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool OpenLogFile(const CommandLine &options, std::unique_ptr<LogFile> &file)
{
    if (options.LogPath.isEmpty())
        return true;
    const QString program = QCoreApplication::applicationName();
    QString error;
    file = LogFile::Open(options.LogPath, error);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), error.toLocal8Bit().constData());
        return false;
    }
    // The handler holds this bare pointer and owns nothing, so the log must outlive it.
    LogFile *log = file.get();
    if (!OnHangupSignal(log, [log] { log->Reopen(); })) {
        std::fprintf(stderr, "%s: socketpair: %s\n", qPrintable(program), std::strerror(errno));
        return false;
    }
    return true;
}
