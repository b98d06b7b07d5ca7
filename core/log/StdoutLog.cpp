#include "core/log/StdoutLog.h"

#include "core/log/DroppedLinesNote.h"
#include "core/log/LogLine.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

StdoutLog::StdoutLog(int descriptor, QObject *parent)
    : QObject(parent)
{
    // O_NONBLOCK on the descriptor itself would change the open file that
    // the shell and every other process on the same terminal or pipe
    // share, and they may not expect short writes. So: a socket takes
    // MSG_DONTWAIT per call; a pipe, FIFO or terminal is opened again
    // through /proc, which gives a file of our own that may be
    // non-blocking; where that fails, poll() with no timeout comes before
    // each write of at most PIPE_BUF bytes (which a writable pipe takes
    // whole). A regular file never waits for a reader.
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0)
        return;
    fd = descriptor;
    mode = Mode::Write;
    if (S_ISSOCK(status.st_mode)) {
        mode = Mode::Send;
    } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(descriptor);
        const int own = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (own >= 0) {
            fd = own;
            ownDescriptor = true;
        } else {
            mode = Mode::Polled;
        }
    }
    writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    writable->setEnabled(false);
    connect(writable, &QSocketNotifier::activated, this, &StdoutLog::flush);
}

StdoutLog::~StdoutLog()
{
    // Nothing is relayed any more: the reader may take the rest now, but
    // a reader that never reads must not keep the process from ending.
    const QDeadlineTimer deadline(1000);
    while (writeOut() == Result::Full && !deadline.hasExpired()) {
        pollfd wait = {fd, POLLOUT, 0};
        ::poll(&wait, 1, int(deadline.remainingTime()));
    }
    if (ownDescriptor)
        ::close(fd);
}

void StdoutLog::Write(const QString &line)
{
    if (mode == Mode::Closed)
        return;
    QByteArray bytes = LogLine(line).toUtf8();
    bytes += '\n';
    // Right after a gap the note comes first, so it stands where the
    // missing lines would have been.
    if (dropped > 0) {
        const QByteArray note = DroppedLinesNote(dropped).toUtf8() + '\n';
        if (!room(note.size() + bytes.size())) {
            ++dropped;
            return;
        }
        append(note);
        dropped = 0;
    } else if (!room(bytes.size())) {
        ++dropped;
        return;
    }
    append(bytes);
    if (!writable->isEnabled())
        flushPass.Ask();
}

void StdoutLog::append(const QByteArray &bytes)
{
    // What was written is cut off only once it is half the buffer, so a
    // reader that takes a little at a time costs no copy per write.
    if (written > 0 && written >= pending.size() / 2) {
        pending.remove(0, written);
        written = 0;
    }
    pending += bytes;
}

void StdoutLog::noteDropped()
{
    if (dropped == 0)
        return;
    const QByteArray note = DroppedLinesNote(dropped).toUtf8() + '\n';
    if (!room(note.size()))
        return;
    append(note);
    dropped = 0;
}

qsizetype StdoutLog::put(const char *data, qsizetype size)
{
    for (;;) {
        ssize_t n = -1;
        if (mode == Mode::Send) {
            n = ::send(fd, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
        } else if (mode == Mode::Polled) {
            pollfd ready = {fd, POLLOUT, 0};
            if (::poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLOUT))
                return (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) ? -1 : 0;
            n = ::write(fd, data, size_t(qMin<qsizetype>(size, PIPE_BUF)));
        } else {
            n = ::write(fd, data, size_t(size));
        }
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

StdoutLog::Result StdoutLog::writeOut()
{
    if (mode == Mode::Closed)
        return Result::Gone;
    for (;;) {
        noteDropped();
        if (written == pending.size())
            break;
        const qsizetype n = put(pending.constData() + written, pending.size() - written);
        if (n < 0) {
            // The reader is gone (closed pipe, hung-up terminal): the log
            // has nowhere to go, so it stops costing anything.
            mode = Mode::Closed;
            pending = QByteArray();
            written = 0;
            writable->setEnabled(false);
            return Result::Gone;
        }
        if (n == 0)
            return Result::Full;
        written += n;
    }
    pending.clear();
    written = 0;
    return Result::Done;
}

void StdoutLog::flush()
{
    // Wait for the reader without waiting: the notifier says when it can
    // take more.
    writable->setEnabled(writeOut() == Result::Full);
}
