#pragma once

#include "core/base/NextPass.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// Standard output as a log sink that never makes the relay wait for its
// reader (a paused pager, a full pipe, a stopped terminal). Lines that the
// reader cannot take yet wait in memory up to PendingCap; past it they are
// dropped and counted, and once output flows again a line says how many.
class StdoutLog : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype PendingCap = 4 * 1024 * 1024;

    explicit StdoutLog(int descriptor = 1, QObject *parent = nullptr);
    // Gives a slow reader a short while to take what is still waiting.
    ~StdoutLog() override;

    // Queues the line, as one line with its controls shown, for the next pass
    // of the message loop: the lines of one pass go out in one write.
    void Write(const QString &line);

private:
    enum class Mode { Write, Send, Polled, Closed };
    enum class Result { Done, Full, Gone };

    bool room(qsizetype bytes) const { return pending.size() - written + bytes <= PendingCap; }
    void append(const QByteArray &bytes);
    void noteDropped();
    qsizetype put(const char *data, qsizetype size);
    Result writeOut();
    void flush();

    int fd = -1;
    bool ownDescriptor = false;
    Mode mode = Mode::Closed;
    QByteArray pending;
    qsizetype written = 0;
    qint64 dropped = 0;
    NextPass flushPass{this, [this] { flush(); }};
    QSocketNotifier *writable = nullptr;
};
