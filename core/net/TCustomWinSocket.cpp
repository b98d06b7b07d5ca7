#include "core/net/TCustomWinSocket.h"

#include "core/net/CodePagePieces.h"
#include "core/net/FlowControl.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimerEvent>

#include <algorithm>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

void setOption(int fd, int level, int name, int value)
{
    ::setsockopt(fd, level, name, &value, sizeof value);
}

}

TCustomWinSocket::TCustomWinSocket(QTcpSocket *socket, QObject *parent, const RelayLimits::KeepAlive &keepAlive)
    : QObject(parent), tcp(socket), keepAlive(keepAlive)
{
    tcp->setParent(this);
    // Qt stops reading from the kernel when this much is waiting, so a
    // flood backs up in TCP instead of in our memory.
    tcp->setReadBufferSize(ReadPiece);
    if (tcp->state() == QAbstractSocket::ConnectedState)
        opened();
    connect(tcp, &QTcpSocket::connected, this, &TCustomWinSocket::opened);
    connect(tcp, &QTcpSocket::readyRead, this, &TCustomWinSocket::notifyRead);
    connect(tcp, &QTcpSocket::disconnected, this, &TCustomWinSocket::end);
    connect(tcp, &QTcpSocket::errorOccurred, this, [this] {
        // A reset or failed write: whatever the state, this connection is over.
        if (tcp->state() == QAbstractSocket::ConnectedState || tcp->state() == QAbstractSocket::ClosingState) {
            keepUnread();
            dropLater();
        }
    });
}

TCustomWinSocket::~TCustomWinSocket()
{
    Shut();
    output.Discard();
}

void TCustomWinSocket::opened()
{
    handle = quint32(tcp->socketDescriptor());
    // Chat lines are small: without this, a line queued behind one that is
    // not yet acknowledged waits for the peer's delayed ACK (40 ms).
    TuneTcp(tcp->socketDescriptor(), keepAlive);
}

void TCustomWinSocket::TuneTcp(qintptr descriptor, const RelayLimits::KeepAlive &keepAlive)
{
    const int fd = int(descriptor);
    if (fd < 0)
        return;
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, keepAlive.IdleS);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, keepAlive.IntervalS);
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, keepAlive.Count);
    // Without it, unacknowledged output is retransmitted for a quarter of
    // an hour before the kernel gives up.
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, keepAlive.UnackedS * 1000);
}

bool TCustomWinSocket::Connected() const
{
    return tcp->state() == QAbstractSocket::ConnectedState && life == Life::Open;
}

QByteArray TCustomWinSocket::ReceiveText(qint64 max)
{
    QByteArray piece;
    max = std::clamp<qint64>(max, 0, ReadPiece);
    if (!unread.isEmpty()) {
        piece = unread.left(max);
        unread.remove(0, piece.size());
    } else {
        piece = tcp->read(max);
    }
    bytesReceived += piece.size();
    return piece;
}

void TCustomWinSocket::StartLegacy(const CodePage::Encoding &encoding)
{
    // The old format dropped a byte order mark at the very start.
    Decoder = encoding.NewDecoder(CodePage::Decoder::InitialMark::Drop);
}

void TCustomWinSocket::StartSession(CodePagePieces *pieces)
{
    session = true;
    this->pieces = pieces;
    Decoder = pieces->Encoding().Guessing();
    Splitter.SetLongestWait(LongestWait);
    Splitter.SetCommandsOutlastReads(true);
}

void TCustomWinSocket::readLines()
{
    if (Splitter.Waiting())
        return;
    if (!session) {
        Splitter.Feed(Decoder.ToWide(ReceiveText()));
        return;
    }
    QByteArray answers;
    const qint64 commandsBefore = telnet.Commands();
    const QString text = Decoder.ToWide(telnet.Filter(ReceiveText(), answers));
    // Its own queue, like any output: counted, capped, and bounded by the
    // filter (each option is refused once).
    if (!answers.isEmpty())
        queue(answers, 1);
    if (telnet.Commands() != commandsBefore)
        paceTelnet(telnet.Commands() - commandsBefore);
    if (!sentLineEnd && (text.contains(u'\n') || text.contains(u'\r')))
        sentLineEnd = true;
    // Where each read is a line, one that more follows at once is not over
    // yet (a line longer than a read).
    Splitter.Feed(text, !sentLineEnd && Unread() == 0);
    // Silence from now on ends the line it left unfinished: a short one
    // the command of a peer whose reads are its lines.
    if (text.isEmpty())
        return;
    if (!sentLineEnd)
        partialWait.start(CommandQuietMs, this);
    else if (text.back() == u'\n' || text.back() == u'\r')
        partialWait.stop();
    else
        partialWait.start(PartialWaitMs, this);
}

void TCustomWinSocket::paceTelnet(qint64 commands)
{
    const qint64 now = FlowControl::Now();
    if (telnetCounted == 0)
        telnetCounted = now;
    telnetTokens = std::min<double>(TelnetBurst, telnetTokens + double(now - telnetCounted) * TelnetPerSecond / 1000.0);
    telnetCounted = now;
    telnetTokens = std::max<double>(telnetTokens - double(commands),
                                    -double(TelnetPerSecond) * TelnetLongestWaitMs / 1000.0);
    if (telnetTokens < 0)
        HoldFor(qint64(-telnetTokens * 1000.0 / TelnetPerSecond) + 1);
}

void TCustomWinSocket::partialWaited()
{
    partialWait.stop();
    if (life == Life::Ended)
        return;
    // Not silence: more has come, or its lines wait for their turn. What
    // came while the loop was busy is still in the kernel: the timer can
    // run before Qt's buffer takes it in.
    if (Unread() > 0 || inKernel() > 0 || Splitter.Waiting()) {
        partialWait.start(sentLineEnd ? PartialWaitMs : CommandQuietMs, this);
        return;
    }
    // From a peer that ends its lines, a command waits for its end,
    // however slow: cut by a pause, its rest would be said to the room.
    if (sentLineEnd && (Splitter.Unended().startsWith(u'/') || Splitter.Dropping()))
        return;
    if (Splitter.EndPartial())
        scheduleRead();
}

QString TCustomWinSocket::Unfinished()
{
    const QString rest = Splitter.Finish() + Decoder.Finish();
    return pusher.Holding() ? QString() : rest;
}

void TCustomWinSocket::PushLines(LineSink &sink)
{
    LineSink::Budget budget;
    if (flow) {
        budget.Allowance = flow->Allowance(this);
        budget.Memory = flow->MemoryLeft();
        budget.Backlog = [this] { return flow->InBacklog(); };
    }
    const LinePusher::Result result = sink.WholeReads()
        ? pusher.PushText(this, [this](qint64 most) { return readText(most); }, sink, budget)
        : pusher.PushLines(this, Splitter, [this] { readLines(); }, sink, budget);
    if (result.HoldMs > 0)
        HoldFor(result.HoldMs);
    // Its next line did not fit: it reads again once there is room.
    if (result.NoRoom && flow)
        flow->Hold(this);
    if (result.Told && flow)
        flow->Produced(this, result.Produced);
}

QString TCustomWinSocket::readText(qint64 most)
{
    // Bytes that complete no character yet wait for the next read.
    return Decoder.ToWide(ReceiveText(most));
}

bool TCustomWinSocket::NearBudget() const
{
    return flow && flow->NearBudget();
}

void TCustomWinSocket::Close()
{
    FlushBeforeClose();
    tcp->disconnectFromHost();
}

void TCustomWinSocket::SetFlowControl(FlowControl *control)
{
    if (flow) {
        flow->Queued(-reported);
        flow->Left(this);
    }
    flow = control;
    if (flow) {
        flow->Joined(this);
        flow->Queued(reported);
    }
}

qint64 TCustomWinSocket::Unread() const
{
    return unread.size() + tcp->bytesAvailable();
}

quint16 TCustomWinSocket::RemotePort() const
{
    return tcp->peerPort();
}

qint64 TCustomWinSocket::inKernel() const
{
    int bytes = 0;
    const int fd = int(tcp->socketDescriptor());
    if (fd < 0 || ::ioctl(fd, FIONREAD, &bytes) != 0)
        return 0;
    return bytes;
}

void TCustomWinSocket::keepUnread()
{
    // Qt aborts a socket after a failed write and drops what the peer had
    // sent before it left (a client that sends a line and quits while a
    // relay is on its way to it). Take it out of the kernel first.
    if (life == Life::Ended)
        return;
    unread += tcp->readAll();
    // The kernel holds TLS records there, which only the socket can read.
    const auto *tls = qobject_cast<QSslSocket *>(tcp);
    if (tls && tls->mode() != QSslSocket::UnencryptedMode)
        return;
    const int fd = int(tcp->socketDescriptor());
    char piece[16 * 1024];
    while (fd >= 0 && unread.size() < 4 * ReadPiece) {
        const ssize_t n = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT);
        if (n <= 0)
            break;
        unread.append(piece, qsizetype(n));
    }
}

int TCustomWinSocket::SendText(const QByteArray &text, int sharedBy)
{
    if (session && Decoder.InCodePage() && !text.isEmpty())
        return queue(pieces->Converted(text, telnet.Spoken()),
                     sharedBy);
    return queue(text, sharedBy);
}

int TCustomWinSocket::queue(const QByteArray &text, int sharedBy)
{
    if (!Connected())
        return -1;
    if (text.isEmpty())
        return 0;
    if (Unsent() + text.size() > SendCap) {
        dropLater();
        return -1;
    }
    output.Queue(text, sharedBy);
    return int(text.size());
}

void TCustomWinSocket::outputChanged()
{
    const qint64 holding = output.Held();
    if (flow && holding != reported)
        flow->Queued(holding - reported);
    reported = holding;
    if (!flow)
        return;
    if (!backlogged && Unsent() > FlowControl::HighWater) {
        backlogged = true;
        flow->Backlogged(this);
    } else if (backlogged && Unsent() < FlowControl::LowWater) {
        backlogged = false;
        flow->Cleared(this);
    }
}

void TCustomWinSocket::Restart()
{
    output.Discard();
    Decoder = CodePage::Decoder();
    Splitter = LineSplitter();
    telnet = TelnetFilter();
    telnetTokens = TelnetBurst;
    telnetCounted = 0;
    sentLineEnd = false;
    partialWait.stop();
    unread.clear();
    bytesReceived = 0;
    pace.stop();
    life = Life::Open;
    held = false;
    handle = 0;
}

void TCustomWinSocket::Shut()
{
    // Marked as ended first, so the abort reports nothing.
    life = Life::Ended;
    tcp->abort();
}

void TCustomWinSocket::Drop()
{
    dropLater();
}

void TCustomWinSocket::Resume()
{
    if (life != Life::Ended)
        scheduleRead();
}

void TCustomWinSocket::HoldFor(qint64 ms)
{
    if (ms <= 0)
        return;
    ms = std::min<qint64>(ms, 24 * 3600 * 1000);
    // A shorter hold never ends a longer one.
    const qint64 until = FlowControl::Now() + ms;
    if (pace.isActive() && paceUntil >= until)
        return;
    paceUntil = until;
    pace.start(int(ms), this);
}

void TCustomWinSocket::SetHeld(bool hold)
{
    held = hold;
    if (!held)
        Resume();
}

void TCustomWinSocket::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == partialWait.timerId()) {
        partialWaited();
        return;
    }
    if (event->timerId() != pace.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    pace.stop();
    Resume();
}

bool TCustomWinSocket::hasInput() const
{
    return Unread() > 0 || Splitter.Waiting();
}

void TCustomWinSocket::notifyRead()
{
    if (reading || life == Life::Ended)
        return;
    if (!hasInput()) {
        if (life == Life::Ending)
            finishEnd();
        return;
    }
    // Held back while its peer has said enough for now, or while the
    // others' queues are full; what waits stays in Qt's buffer and the
    // kernel's, and the sender's TCP window closes.
    if (held || pace.isActive() || (flow && !flow->MayRead(this)))
        return;
    emitReadable();
    if (hasInput())
        scheduleRead();
    else if (life == Life::Ending)
        finishEnd();
}

void TCustomWinSocket::emitReadable()
{
    // The handler never gets this connection's next piece from inside itself.
    reading = true;
    emit Readable(this);
    reading = false;
}

void TCustomWinSocket::scheduleRead()
{
    // Let every other connection have its turn before the next piece.
    readPass.Ask();
}

void TCustomWinSocket::end()
{
    if (life == Life::Ending || life == Life::Ended)
        return;
    // What the peer sent before it left is still relayed, at its pace;
    // Ended comes once it has all been read. A drop on its way ends so too.
    life = Life::Ending;
    if (!reading)
        notifyRead();
}

void TCustomWinSocket::finishEnd()
{
    if (life == Life::Ended)
        return;
    life = Life::Ended;
    pace.stop();
    partialWait.stop();
    emit Ended(this);
}

void TCustomWinSocket::dropLater()
{
    // Once: a connection being let go, ending or over has nothing to drop.
    if (life != Life::Open)
        return;
    life = Life::Dropping;
    // Never inside a send loop: the owner's list must not change under it.
    QMetaObject::invokeMethod(this, [this] {
        if (life == Life::Ended)
            return;
        tcp->abort();
        // abort() on a connected socket reports disconnected(); make sure.
        end();
    }, Qt::QueuedConnection);
}
