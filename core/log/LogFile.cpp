/*
 * Puts log lines into a file through a queue, so that callers wait for a short lock and not for
 * the disk. Open() makes the descriptor and starts the thread; Write() and Reopen() leave work
 * under mutex and wake it, and run() takes all of it at once, then formats and writes with the
 * lock released. The queue, its counts and the two flags are shared under mutex; fd and the stamp
 * belong to the thread while it runs, and the destructor closes fd only after joining it.
 */
#include "core/log/LogFile.h"

#include "core/log/DroppedLinesNote.h"
#include "core/log/LogLine.h"
#include "core/log/LogTimestamp.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

int openForAppend(const QString &path)
{
    // Chat is not for every account on the machine to read.
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
}

QString openError(const QString &path, int error)
{
    return LogFile::tr("ne mogu da otvorim dnevnik „%1“: %2")
        .arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// What one queued line costs in memory, about.
qsizetype cost(const QString &line)
{
    // A QChar is two bytes, so a line of 100 characters counts 232, and a QueueCap of 4194304
    // holds 18078 such lines.
    return line.size() * qsizetype(sizeof(QChar)) + 32;
}

}

std::unique_ptr<LogFile> LogFile::Open(const QString &path, QString &error)
{
    const int descriptor = openForAppend(path);
    if (descriptor < 0) {
        error = openError(path, errno);
        return nullptr;
    }
    std::unique_ptr<LogFile> file(new LogFile(path, descriptor));
    // The thread starts here and not in the constructor, so run() sees a finished object. If none
    // can be started, file closes the descriptor as it goes out of scope, with no thread to join.
    try {
        file->writer = std::thread(&LogFile::run, file.get());
    } catch (const std::system_error &e) {
        error = LogFile::tr("ne mogu da pokrenem upis dnevnika „%1“: %2")
                    .arg(path, QString::fromLocal8Bit(e.what()));
        return nullptr;
    }
    return file;
}

LogFile::LogFile(const QString &path, int descriptor)
    : path(path)
    , fd(descriptor)
{
}

LogFile::~LogFile()
{
    if (writer.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Set under mutex, or it could fall between the writer's check and its sleep, and
            // join() would wait for good.
            stopping = true;
        }
        wake.notify_one();
        writer.join();
    }
    ::close(fd);
}

void LogFile::Write(const QString &line)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const qsizetype size = cost(line);
        if (queued + size > QueueCap) {
            ++dropped;
            return;
        }
        first = queue.isEmpty();
        // The gap is queued ahead of the line that fits again, so the count stands where the lines
        // are missing.
        if (dropped > 0) {
            queue.append(Entry{now, QString(), std::exchange(dropped, 0)});
            queued += cost(QString());
        }
        queue.append(Entry{now, line, 0});
        queued += size;
    }
    // The writer sleeps only on an empty queue: one wake-up per batch.
    if (first)
        wake.notify_one();
}

void LogFile::Reopen()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        reopen = true;
    }
    wake.notify_one();
}

void LogFile::run()
{
    // Lines that a failed write lost, told in front of the next batch.
    qint64 lost = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return !queue.isEmpty() || dropped > 0 || reopen || stopping; });
        QList<Entry> batch;
        batch.swap(queue);
        queued = 0;
        if (dropped > 0)
            batch.append(Entry{QDateTime::currentMSecsSinceEpoch(), QString(), std::exchange(dropped, 0)});
        const bool again = std::exchange(reopen, false);
        const bool last = stopping;
        lock.unlock();

        QByteArray out;
        if (again)
            reopenFile(out);
        if (lost > 0)
            format(out, QDateTime::currentMSecsSinceEpoch(), DroppedLinesNote(std::exchange(lost, 0)));
        for (const Entry &entry : std::as_const(batch))
            format(out, entry.msecs, entry.dropped > 0 ? DroppedLinesNote(entry.dropped) : entry.line);
        if (!writeAll(out))
            lost += batch.size();

        lock.lock();
        // Lines queued during the last write get another round before the thread ends.
        if (last && queue.isEmpty())
            return;
    }
}

void LogFile::reopenFile(QByteArray &out)
{
    // The new file is opened before the old one is closed, so fd stays usable when the opening
    // fails.
    const int descriptor = openForAppend(path);
    if (descriptor < 0) {
        // The old file is still better than none; the message goes where
        // whoever rotates it looks.
        const QString message = openError(path, errno);
        format(out, QDateTime::currentMSecsSinceEpoch(), message);
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    ::close(fd);
    fd = descriptor;
}

bool LogFile::writeAll(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // write() may take only a part: when it takes 60 of 100 bytes, the next call starts at
        // byte 60 with 40 left.
        data += n;
        left -= n;
    }
    return true;
}

void LogFile::format(QByteArray &out, qint64 msecs, const QString &line)
{
    // Every line of the file starts with its time, and one log line is one
    // line of the file: the line breaks in it are shown, not written.
    const qint64 second = msecs / 1000;
    // The stamp is rebuilt only when the second changes: 1500 and 1999 ms share second 1, 2000
    // makes a new one.
    if (second != stampSecond) {
        stampSecond = second;
        stamp = LogTimestamp(QDateTime::fromMSecsSinceEpoch(second * 1000)).toUtf8() + ' ';
    }
    out += stamp;
    out += LogLine(line).toUtf8();
    out += '\n';
}
