#include "TCustomWinSocket.h"

#include "FlowControl.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// Connections with output queued in this pass of the message loop; written
// out together at the start of the next one.
std::vector<TCustomWinSocket *> &flushList()
{
    static std::vector<TCustomWinSocket *> list;
    return list;
}

bool flushPosted = false;

struct KeepAlive
{
    int idle = TCustomWinSocket::KeepAliveIdle;
    int interval = TCustomWinSocket::KeepAliveInterval;
    int count = TCustomWinSocket::KeepAliveCount;
    int unacked = TCustomWinSocket::UnackedTimeout;
};

// The defaults, or all four values from the environment when they are
// whole numbers from 1 on.
KeepAlive keepAliveSettings()
{
    KeepAlive settings;
    const QList<QByteArray> values = qgetenv("BRELVANA_KEEPALIVE").split(',');
    if (values.size() != 4)
        return settings;
    int parsed[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        parsed[i] = values.at(i).trimmed().toInt(&ok);
        if (!ok || parsed[i] < 1 || parsed[i] > 24 * 3600)
            return settings;
    }
    return {parsed[0], parsed[1], parsed[2], parsed[3]};
}

// Read at start, once.
const KeepAlive keepAlive = keepAliveSettings();

void setOption(int fd, int level, int name, int value)
{
    ::setsockopt(fd, level, name, &value, sizeof value);
}

}

TCustomWinSocket::TCustomWinSocket(QTcpSocket *socket, QObject *parent)
    : QObject(parent), tcp(socket)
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
    connect(tcp, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        written += bytes;
        lastWrite = FlowControl::Now();
        outputChanged();
    });
    connect(tcp, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        // The descriptor is gone or going: so is whatever was still queued.
        if (state != QAbstractSocket::ConnectedState)
            discardOutput();
    });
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
    discardOutput();
}

void TCustomWinSocket::opened()
{
    handle = quint32(tcp->socketDescriptor());
    // Chat lines are small: without this, a line queued behind one that is
    // not yet acknowledged waits for the peer's delayed ACK (40 ms).
    tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const int fd = int(tcp->socketDescriptor());
    if (fd < 0)
        return;
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, keepAlive.idle);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, keepAlive.interval);
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, keepAlive.count);
    // Without it, unacknowledged output is retransmitted for a quarter of
    // an hour before the kernel gives up.
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, keepAlive.unacked * 1000);
}

bool TCustomWinSocket::Connected() const
{
    return tcp->state() == QAbstractSocket::ConnectedState && !dropping;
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

void TCustomWinSocket::StartSession()
{
    session = true;
    Decoder = CodePage::Decoder::Guessing();
    Splitter.SetLongestWait(LongestWait);
}

void TCustomWinSocket::ReadLines()
{
    if (Splitter.Waiting())
        return;
    if (!session) {
        Splitter.Feed(Decoder.ToWide(ReceiveText()));
        return;
    }
    QByteArray answers;
    const QString text = Decoder.ToWide(telnet.Filter(ReceiveText(), answers));
    if (!answers.isEmpty())
        queue(answers, 1);
    if (!sentLineEnd && (text.contains(u'\n') || text.contains(u'\r')))
        sentLineEnd = true;
    Splitter.Feed(text, !sentLineEnd);
    // Silence from now on ends the line it left unfinished.
    if (!sentLineEnd || text.isEmpty())
        return;
    if (text.back() == u'\n' || text.back() == u'\r')
        partialWait.stop();
    else
        partialWait.start(PartialWaitMs, this);
}

void TCustomWinSocket::partialWaited()
{
    partialWait.stop();
    if (ended)
        return;
    // Not silence: more has come, or its lines wait for their turn.
    if (Unread() > 0 || Splitter.Waiting()) {
        partialWait.start(PartialWaitMs, this);
        return;
    }
    if (Splitter.EndPartial())
        scheduleRead();
}

QString TCustomWinSocket::Unfinished()
{
    return Splitter.Finish() + Decoder.Finish();
}

QString TCustomWinSocket::ReadText(qint64 most)
{
    // Bytes that complete no character yet wait for the next read.
    return Decoder.ToWide(ReceiveText(most));
}

qint64 TCustomWinSocket::Allowance() const
{
    return flow ? flow->Allowance(this) : RoomPeer::Allowance();
}

qint64 TCustomWinSocket::MemoryLeft() const
{
    return flow ? flow->MemoryLeft() : RoomPeer::MemoryLeft();
}

bool TCustomWinSocket::InBacklog() const
{
    return flow && flow->InBacklog();
}

void TCustomWinSocket::WaitForRoom()
{
    if (flow)
        flow->Hold(this);
}

void TCustomWinSocket::Produced(qint64 bytes)
{
    if (flow)
        flow->Produced(this, bytes);
}

qint64 TCustomWinSocket::Unsent() const
{
    return tcp->bytesToWrite() + queuedBytes + queued.size() * PieceOverhead;
}

void TCustomWinSocket::SetFlowControl(FlowControl *control)
{
    if (flow)
        flow->Queued(-reported);
    flow = control;
    if (flow)
        flow->Queued(reported);
}

qint64 TCustomWinSocket::Unread() const
{
    return unread.size() + tcp->bytesAvailable();
}

void TCustomWinSocket::keepUnread()
{
    // Qt aborts a socket after a failed write and drops what the peer had
    // sent before it left (a client that sends a line and quits while a
    // relay is on its way to it). Take it out of the kernel first.
    if (ended)
        return;
    unread += tcp->readAll();
    const int fd = int(tcp->socketDescriptor());
    char piece[16 * 1024];
    while (fd >= 0 && unread.size() < 4 * ReadPiece) {
        const ssize_t n = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT);
        if (n <= 0)
            break;
        unread.append(piece, qsizetype(n));
    }
}

namespace {

// The last piece put in the code page, and what it became: the room sends
// the same piece to every connection, so each distinct piece is converted
// once for all that read the code page (and once more for those that also
// speak Telnet, which want 0xff doubled).
struct Converted
{
    // Held, so that its address stands for these bytes while it is here.
    QByteArray from;
    QByteArray to;
};

const QByteArray &inCodePage(const QByteArray &utf8, bool telnet)
{
    static Converted converted[2];
    Converted &c = converted[telnet ? 1 : 0];
    if (c.from.constData() != utf8.constData() || c.from.size() != utf8.size()) {
        c.from = utf8;
        const QByteArray to = CodePage::Utf8ToCodePage(utf8);
        c.to = telnet ? TelnetFilter::Escape(to) : to;
    }
    return c.to;
}

}

int TCustomWinSocket::SendText(const QByteArray &text, int sharedBy)
{
    if (session && Decoder.InCodePage() && !text.isEmpty())
        return queue(inCodePage(text, telnet.Spoken()), sharedBy);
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
    // Once Qt holds some of the output, the rest follows it there, in order.
    if (tcp->bytesToWrite() > 0) {
        const int taken = int(tcp->write(text));
        outputChanged();
        return taken;
    }
    if (text.size() <= SmallPiece) {
        // Copied: a shared piece would cost more than its bytes. Counted
        // twice over, for what the copy may have reserved.
        if (ownTail && queued.last().size() < 4096) {
            queued.last().append(text);
            shares.last() += 2 * text.size();
            held += 2 * text.size();
        } else {
            queued.append(QByteArray(text.constData(), text.size()));
            shares.append(PieceOverhead + 2 * text.size());
            held += shares.last();
            ownTail = true;
        }
    } else {
        // Shared, not copied: every connection queues the same bytes.
        queued.append(text);
        shares.append(PieceOverhead + text.size() / std::max(1, sharedBy));
        held += shares.last();
        ownTail = false;
    }
    queuedBytes += text.size();
    if (!flushQueued) {
        flushQueued = true;
        flushList().push_back(this);
        if (!flushPosted) {
            flushPosted = true;
            QMetaObject::invokeMethod(QCoreApplication::instance(), &TCustomWinSocket::FlushAll, Qt::QueuedConnection);
        }
    }
    outputChanged();
    return int(text.size());
}

void TCustomWinSocket::FlushAll()
{
    flushPosted = false;
    std::vector<TCustomWinSocket *> list;
    list.swap(flushList());
    for (TCustomWinSocket *socket : list) {
        socket->flushQueued = false;
        socket->Flush();
    }
}

void TCustomWinSocket::Flush()
{
    if (queued.isEmpty())
        return;
    if (tcp->bytesToWrite() > 0 || tcp->state() != QAbstractSocket::ConnectedState) {
        handOver();
        return;
    }
    const int fd = int(tcp->socketDescriptor());
    // Everything queued in one call where the kernel takes it: a single
    // write per connection and pass, however many lines the pass relayed.
    while (!queued.isEmpty()) {
        iovec parts[64];
        int count = 0;
        size_t size = 0;
        for (qsizetype i = 0; i < queued.size() && count < 64; ++i, ++count) {
            const qsizetype skip = i == 0 ? queuedOffset : 0;
            parts[count].iov_base = const_cast<char *>(queued.at(i).constData()) + skip;
            parts[count].iov_len = size_t(queued.at(i).size() - skip);
            size += parts[count].iov_len;
        }
        msghdr message = {};
        message.msg_iov = parts;
        message.msg_iovlen = size_t(count);
        const ssize_t written = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // Let Qt meet the same error and report it its own way.
            handOver();
            return;
        }
        if (written > 0)
            consume(written);
        if (written < 0 || size_t(written) < size)
            break;
    }
    outputChanged();
    if (queued.isEmpty()) {
        queued = QList<QByteArray>();
        if (writable)
            writable->setEnabled(false);
        return;
    }
    // The kernel's buffer is full: go on when the peer has read some.
    if (!writable) {
        writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(writable, &QSocketNotifier::activated, this, &TCustomWinSocket::Flush);
    }
    writable->setEnabled(true);
}

void TCustomWinSocket::FlushBeforeClose()
{
    Flush();
    handOver();
}

void TCustomWinSocket::consume(qint64 bytes)
{
    queuedBytes -= bytes;
    written += bytes;
    lastWrite = FlowControl::Now();
    while (bytes > 0) {
        const qint64 left = queued.first().size() - queuedOffset;
        if (bytes < left) {
            queuedOffset += bytes;
            return;
        }
        bytes -= left;
        queued.removeFirst();
        held -= shares.takeFirst();
        queuedOffset = 0;
    }
    if (queued.isEmpty())
        ownTail = false;
}

void TCustomWinSocket::handOver()
{
    if (writable)
        writable->setEnabled(false);
    if (!queued.isEmpty() && tcp->state() == QAbstractSocket::ConnectedState) {
        tcp->write(queued.first().mid(queuedOffset));
        for (qsizetype i = 1; i < queued.size(); ++i)
            tcp->write(queued.at(i));
    }
    discardOutput();
}

void TCustomWinSocket::outputChanged()
{
    // Qt's own buffer holds copies of what it was handed.
    const qint64 holding = held + tcp->bytesToWrite();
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

void TCustomWinSocket::discardOutput()
{
    queued = QList<QByteArray>();
    shares = QList<qint64>();
    held = 0;
    ownTail = false;
    queuedBytes = 0;
    queuedOffset = 0;
    outputChanged();
    if (writable) {
        // Its descriptor may be closed or reused from now on; and this may
        // run inside its own signal.
        writable->setEnabled(false);
        writable->deleteLater();
        writable = nullptr;
    }
    if (flushQueued) {
        flushQueued = false;
        auto &list = flushList();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void TCustomWinSocket::Restart()
{
    discardOutput();
    Decoder = CodePage::Decoder();
    Splitter = LineSplitter();
    telnet = TelnetFilter();
    sentLineEnd = false;
    partialWait.stop();
    unread.clear();
    bytesReceived = 0;
    pace.stop();
    ending = false;
    ended = false;
    dropping = false;
    handle = 0;
}

void TCustomWinSocket::Shut()
{
    // Marked as ended first, so the abort reports nothing.
    ended = true;
    tcp->abort();
}

void TCustomWinSocket::Drop()
{
    dropLater();
}

void TCustomWinSocket::Resume()
{
    if (!ended)
        scheduleRead();
}

void TCustomWinSocket::HoldFor(qint64 ms)
{
    if (ms <= 0)
        return;
    pace.start(int(std::min<qint64>(ms, 24 * 3600 * 1000)), this);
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
    if (reading || ended)
        return;
    if (!hasInput()) {
        if (ending)
            finishEnd();
        return;
    }
    // Held back while its peer has said enough for now, or while the
    // others' queues are full; what waits stays in Qt's buffer and the
    // kernel's, and the sender's TCP window closes.
    if (pace.isActive() || (flow && !flow->MayRead(this)))
        return;
    emitReadable();
    if (hasInput())
        scheduleRead();
    else if (ending)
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
    if (readQueued)
        return;
    readQueued = true;
    // Let every other connection have its turn before the next piece.
    QMetaObject::invokeMethod(this, [this] {
        readQueued = false;
        notifyRead();
    }, Qt::QueuedConnection);
}

void TCustomWinSocket::end()
{
    if (ended || ending)
        return;
    // What the peer sent before it left is still relayed, at its pace;
    // Ended comes once it has all been read.
    ending = true;
    if (!reading)
        notifyRead();
}

void TCustomWinSocket::finishEnd()
{
    if (ended)
        return;
    ended = true;
    ending = false;
    pace.stop();
    partialWait.stop();
    emit Ended(this);
}

void TCustomWinSocket::dropLater()
{
    if (dropping || ended)
        return;
    dropping = true;
    // Never inside a send loop: the owner's list must not change under it.
    QMetaObject::invokeMethod(this, [this] {
        if (ended)
            return;
        tcp->abort();
        // abort() on a connected socket reports disconnected(); make sure.
        end();
    }, Qt::QueuedConnection);
}
