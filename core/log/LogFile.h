#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// A log file that the relay never waits for: every line is stamped with
// the local time and appended by a thread of its own, which owns the file;
// the caller only queues. A line reaches the file (the kernel) within
// milliseconds of being queued, so a process killed outright loses
// nothing that was logged before. Reopen() opens the path again, as
// logrotate expects after renaming the file. A disk that cannot keep up
// holds at most QueueCap of text in memory; past it lines are dropped,
// and counted in a line of their own.
class LogFile : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype QueueCap = 4 * 1024 * 1024;

    // Opens path for appending (creating it) and starts the writer; on
    // failure returns null and sets error to a message for the user.
    static std::unique_ptr<LogFile> Open(const QString &path, QString &error);
    // Writes what is queued, then closes the file.
    ~LogFile() override;

    // Queues the line, stamped with the time now. Never touches the file.
    void Write(const QString &line);
    // The file at the path is opened again (by the writer) and the old one
    // closed; if it cannot be, the old one is kept and says so.
    void Reopen();

private:
    struct Entry
    {
        qint64 msecs = 0;
        QString line;
        // When set, this many lines were dropped here.
        qint64 dropped = 0;
    };

    LogFile(const QString &path, int descriptor);
    void run();
    void reopenFile(QByteArray &out);
    bool writeAll(const QByteArray &bytes);
    void format(QByteArray &out, qint64 msecs, const QString &line);

    const QString path;
    int fd = -1;

    std::mutex mutex;
    std::condition_variable wake;
    QList<Entry> queue;
    qsizetype queued = 0;
    qint64 dropped = 0;
    bool reopen = false;
    bool stopping = false;

    // The writer's own: the stamp of the last second it wrote.
    qint64 stampSecond = -1;
    QByteArray stamp;

    std::thread writer;
};
