#pragma once

#include "CodePage.h"
#include "LineSplitter.h"

#include <QByteArray>
#include <QList>
#include <QObject>

class FlowControl;
class QSocketNotifier;
class QTcpSocket;

// One TCP connection. Reads come in bounded pieces, one notification each,
// so a flooding peer cannot starve the others. On a server, its reads and
// its unsent output take part in the server's back-pressure (FlowControl);
// unsent output is also capped, and a peer that passes the cap is dropped.
class TCustomWinSocket : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 ReadPiece = 64 * 1024;
    // Far above the back-pressure's high-water mark plus what every sender
    // may add once a backlog has begun; only a reader that is gone or a
    // crowd of flooders reaches it.
    static constexpr qint64 SendCap = 8 * 1024 * 1024;
    // A peer that vanished (power cut, Wi-Fi gone: no FIN, no RST) is let go
    // within about two minutes. Idle, after KeepAliveIdle seconds of silence
    // and unanswered probes every KeepAliveInterval seconds; with output
    // unacknowledged for UnackedTimeout seconds, whatever the probes say.
    // BRELVANA_KEEPALIVE="IDLE,INTERVAL,COUNT,UNACKED" (seconds, a count,
    // seconds), read once at start, sets other values, for tests and
    // operators.
    static constexpr int KeepAliveIdle = 45;
    static constexpr int KeepAliveInterval = 10;
    static constexpr int KeepAliveCount = 5;
    static constexpr int UnackedTimeout = 90;

    TCustomWinSocket(QTcpSocket *socket, QObject *parent);
    ~TCustomWinSocket() override;

    // The connection number: the descriptor, as it was when the connection
    // was made (it stays the same until the connection has ended).
    quint32 Handle() const { return handle; }

    // What can be read now, at most ReadPiece bytes.
    QByteArray ReceiveText();
    // Queues the bytes for sending; -1 when the connection is not open, or
    // when it has passed its cap (it is then closed). What a pass of the
    // message loop queues goes out at the start of the next one, in one
    // write per connection.
    int SendText(const QByteArray &text);
    // Writes what is queued now, as far as the kernel takes it.
    void Flush();
    // Before a graceful close: the rest is left to Qt, which sends it before
    // closing.
    void FlushBeforeClose();
    static void FlushAll();

    // Decodes this connection's byte stream.
    CodePage::Decoder Decoder;
    // Cuts the decoded stream into lines.
    LineSplitter Splitter;

    QTcpSocket *Tcp() const { return tcp; }
    // Bytes received and not yet taken by ReceiveText.
    qint64 Unread() const;
    // Bytes ReceiveText has given out since the stream began.
    qint64 BytesReceived() const { return bytesReceived; }
    // Output accepted by SendText and not yet handed to the kernel.
    qint64 Unsent() const;
    bool Connected() const;
    // Starts a new stream on the same object (a client connecting again).
    void Restart();
    // Ends the connection without any notification.
    void Shut();
    // Ends it from the next pass of the message loop, as a failed write
    // does: Ended follows.
    void Drop();

    // The server's back-pressure this connection takes part in, or none.
    void SetFlowControl(FlowControl *control) { flow = control; }
    // Reads again after a backlog held it.
    void Resume();

signals:
    void Readable(TCustomWinSocket *socket);
    // Once per connection, after everything it sent has been read.
    void Ended(TCustomWinSocket *socket);

private:
    void opened();
    void notifyRead();
    void emitReadable();
    void scheduleRead();
    void end();
    void dropLater();
    void keepUnread();
    void consume(qint64 bytes);
    void handOver();
    void discardOutput();
    void outputChanged();

    QTcpSocket *tcp;
    quint32 handle = 0;
    bool reading = false;
    bool readQueued = false;
    bool ended = false;
    bool dropping = false;
    FlowControl *flow = nullptr;
    qint64 bytesReceived = 0;
    bool backlogged = false;
    // Output not yet written: relay lines shared with the other connections.
    QList<QByteArray> queued;
    qint64 queuedBytes = 0;
    qsizetype queuedOffset = 0;  // of queued.first(), already written
    bool flushQueued = false;
    QSocketNotifier *writable = nullptr;
    // What the peer sent before a failed write ended the connection.
    QByteArray unread;
};
