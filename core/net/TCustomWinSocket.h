#pragma once

#include "protocol/CodePage.h"
#include "protocol/LineSplitter.h"
#include "core/base/RelayLimits.h"
#include "core/base/LinePusher.h"
#include "core/base/RoomPeer.h"
#include "core/base/NextPass.h"
#include "core/net/FlowQueue.h"
#include "core/net/SocketOutput.h"
#include "protocol/TelnetFilter.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

class CodePagePieces;
class FlowControl;
class QTcpSocket;

// One TCP connection. Reads come in bounded pieces, one notification each,
// so a flooding peer cannot starve the others. On a server, its reads and
// its unsent output take part in the server's back-pressure (FlowControl);
// unsent output is also capped, and a peer that passes the cap is dropped.
// A server's room takes its lines as a RoomPeer.
class TCustomWinSocket : public QObject, public RoomPeer, public FlowQueue
{
    Q_OBJECT

public:
    static constexpr qint64 ReadPiece = 64 * 1024;
    // The back-pressure lets no read push a queue past it (less room kept
    // for joins and leaves): only a reader that is gone, drowning in those,
    // reaches it.
    static constexpr qint64 SendCap = FlowQueue::SendCap;
    // The keep-alive (RelayLimits::KeepAlive), and no delay for small
    // writes, on a TCP socket; also on one that reaches the room some other
    // way (a browser's, a TLS peer's).
    static void TuneTcp(qintptr descriptor, const RelayLimits::KeepAlive &keepAlive);

    // A line that waits for its end comes out once it is this long, or
    // once its peer has been silent this long (a command never: it waits
    // for its end, and the room refuses one that grows this long).
    static constexpr qsizetype LongestWait = 64 * 1024;
    static constexpr int PartialWaitMs = 2000;
    // A peer that never ended a line has each read as a line, but a command
    // only once it has been silent this long: one write may come in reads.
    static constexpr int CommandQuietMs = 250;

    // Telnet negotiations read: a burst (a telnet client's opening), then a
    // few a second; a peer that sends more is not read until it has
    // waited them off, at most TelnetLongestWaitMs a read.
    static constexpr int TelnetBurst = 64;
    static constexpr int TelnetPerSecond = 8;
    static constexpr int TelnetLongestWaitMs = 5000;

    TCustomWinSocket(QTcpSocket *socket, QObject *parent, const RelayLimits::KeepAlive &keepAlive = {});
    ~TCustomWinSocket() override;

    // A server's connection in lines: Telnet taken out of what it sends,
    // its own encoding (UTF-8 until it sends what is not, then the code
    // page) both ways, and once it has ended a line, a line cut by a read
    // waits for its rest. Answers to Telnet go out in its queue, and
    // nowhere else.
    // pieces: where the server keeps what it converted for all of its
    // connections (none: each piece is converted here).
    void StartSession(CodePagePieces *pieces);
    // A server's connection under the old wire format: every read is text
    // in the one encoding.
    void StartLegacy(const CodePage::Encoding &encoding);

    // The connection number: the descriptor, as it was when the connection
    // was made (it stays the same until the connection has ended).
    quint32 Handle() const override { return handle; }

    // What can be read now, at most max bytes.
    QByteArray ReceiveText(qint64 max = ReadPiece);
    // Queues the bytes for sending (see SocketOutput); -1 when the
    // connection is not open, or when it has passed its cap (it is then
    // closed). sharedBy: how many connections queue the same bytes.
    int SendText(const QByteArray &text, int sharedBy = 1) override;
    // Writes what is queued now, as far as the kernel takes it.
    void Flush() { output.Flush(); }
    // Before a graceful close: the rest is left to Qt, which sends it before
    // closing.
    void FlushBeforeClose() { output.FlushBeforeClose(); }

    // The address it came from (a browser's, for the page's connections).
    QHostAddress Origin() const override { return origin; }
    void SetOrigin(const QHostAddress &from) { origin = from; }
    QObject *Lifetime() override { return this; }
    bool InputWaiting() const override { return Unread() > 0 || inKernel() > 0; }
    bool NearBudget() const override;
    // Sends what is queued, then closes.
    void Close() override;

    // Decodes this connection's byte stream.
    CodePage::Decoder Decoder;
    // Cuts the decoded stream into lines.
    LineSplitter Splitter;

    // How fast its peer may speak (a relay's connection).
    void SetPace(const RelayLimits &limits) { pusher = LinePusher(limits); }
    // Its reads pushed into the sink: the lines of one read at a time,
    // through its Telnet filter, Decoder and Splitter; the old format's
    // pieces whole; each as far as its pace and its flow's budget let it.
    void PushLines(LineSink &sink) override;
    // Once it has ended: the line it left unfinished, which it hands over
    // with its end (none when a line of its waited behind its pace: what
    // came after it is not said).
    QString Unfinished();

    QTcpSocket *Tcp() const { return tcp; }
    // Bytes received and not yet taken by ReceiveText.
    qint64 Unread() const override;
    quint16 RemotePort() const override;
    // Bytes ReceiveText has given out since the stream began.
    qint64 BytesReceived() const { return bytesReceived; }
    // Output accepted by SendText and not yet handed to the kernel, with
    // what its pieces cost.
    qint64 Unsent() const override { return output.Unsent(); }
    // The memory that output takes, its share of pieces queued by others too.
    qint64 Held() const override { return output.Queued(); }
    // Bytes handed to the kernel since the stream began, and when last.
    qint64 Written() const override { return output.Written(); }
    qint64 LastWrite() const override { return output.LastWrite(); }
    bool Connected() const override;
    // Starts a new stream on the same object (a client connecting again).
    void Restart();
    // Ends the connection without any notification.
    void Shut();
    // Ends it from the next pass of the message loop, as a failed write
    // does: Ended follows.
    void Drop() override;

    // The server's back-pressure this connection takes part in, or none.
    void SetFlowControl(FlowControl *control);
    FlowControl *Flow() const { return flow; }
    // Reads again after a backlog held it.
    void Resume() override;
    // Reads nothing for ms milliseconds: its peer has said enough for now.
    // What it sent waits, and an end waits for it to be read.
    void HoldFor(qint64 ms);
    // Reads nothing until released: its owner is not ready for what the
    // peer sends (a client asking whether to trust the server).
    void SetHeld(bool hold);

signals:
    void Readable(TCustomWinSocket *socket);
    // Once per connection, after everything it sent has been read.
    void Ended(TCustomWinSocket *socket);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void opened();
    // Takes what it received into its splitter, unless lines of the last
    // read still wait there; the old format's read, decoded.
    void readLines();
    QString readText(qint64 most);
    void notifyRead();
    void emitReadable();
    void scheduleRead();
    void end();
    void dropLater();
    void keepUnread();
    bool hasInput() const;
    void finishEnd();
    void outputChanged();
    int queue(const QByteArray &text, int sharedBy);
    void partialWaited();
    void paceTelnet(qint64 commands);
    // Bytes the peer sent that Qt has not read from the kernel yet.
    qint64 inKernel() const;

    QTcpSocket *tcp;
    const RelayLimits::KeepAlive keepAlive;
    QHostAddress origin;
    quint32 handle = 0;
    // Its life: open; being let go (the abort is on its way); its peer
    // gone while what it sent is still being read; over, Ended told.
    enum class Life { Open, Dropping, Ending, Ended };
    Life life = Life::Open;
    // Inside the Readable handler, in any life but Ended.
    bool reading = false;
    NextPass readPass{this, [this] { notifyRead(); }};
    FlowControl *flow = nullptr;
    qint64 bytesReceived = 0;
    bool backlogged = false;
    SocketOutput output{tcp, this, [this] { outputChanged(); }};
    // What the flow was last told this connection holds.
    qint64 reported = 0;
    QBasicTimer pace;
    qint64 paceUntil = 0;
    // What the peer sent before a failed write ended the connection.
    QByteArray unread;
    bool session = false;
    LinePusher pusher;
    CodePagePieces *pieces = nullptr;
    TelnetFilter telnet;
    double telnetTokens = TelnetBurst;
    qint64 telnetCounted = 0;
    // It has sent a line end: the end of a read no longer ends its line.
    bool sentLineEnd = false;
    QBasicTimer partialWait;
    bool held = false;
};
