#include "core/net/SocketOutput.h"

#include "core/net/FlowControl.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// Outputs queued in this pass of the message loop; written out together
// at the start of the next one.
std::vector<SocketOutput *> &flushList()
{
    static std::vector<SocketOutput *> list;
    return list;
}

NextPass &flushAllPass()
{
    static NextPass pass(QCoreApplication::instance(), &SocketOutput::FlushAll);
    return pass;
}

}

SocketOutput::SocketOutput(QTcpSocket *tcp, QObject *parent, std::function<void()> onChange)
    : QObject(parent), tcp(tcp), tls(qobject_cast<QSslSocket *>(tcp)), changed(std::move(onChange))
{
    connect(tcp, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        written += bytes;
        lastWrite = FlowControl::Now();
        changed();
    });
    connect(tcp, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState socketState) {
        // The descriptor is gone or going: so is whatever was still queued.
        if (socketState != QAbstractSocket::ConnectedState)
            Discard();
    });
}

SocketOutput::~SocketOutput()
{
    unlist();
}

qint64 SocketOutput::Unsent() const
{
    return tcp->bytesToWrite() + queuedBytes + queued.size() * PieceOverhead;
}

qint64 SocketOutput::Held() const
{
    // Qt's own buffer holds copies of what it was handed.
    return held + tcp->bytesToWrite();
}

void SocketOutput::Queue(const QByteArray &text, int sharedBy)
{
    if (text.isEmpty())
        return;
    // Once Qt holds some of the output, the rest follows it there, in order;
    // all of it when Qt encrypts it.
    if (tcp->bytesToWrite() > 0 || encrypted()) {
        tcp->write(text);
        changed();
        return;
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
    if (state != State::Queued) {
        state = State::Queued;
        flushList().push_back(this);
        flushAllPass().Ask();
    }
    changed();
}

void SocketOutput::FlushAll()
{
    std::vector<SocketOutput *> list;
    list.swap(flushList());
    for (SocketOutput *output : list) {
        // Off the list already: it may be queued again.
        output->state = State::Blocked;
        output->Flush();
    }
}

void SocketOutput::Flush()
{
    if (queued.isEmpty()) {
        unlist();
        state = State::Empty;
        return;
    }
    if (tcp->bytesToWrite() > 0 || tcp->state() != QAbstractSocket::ConnectedState || encrypted()) {
        handOver();
        return;
    }
    unlist();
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
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // Let Qt meet the same error and report it its own way.
            handOver();
            return;
        }
        if (sent > 0)
            consume(sent);
        if (sent < 0 || size_t(sent) < size)
            break;
    }
    if (queued.isEmpty()) {
        queued = QList<QByteArray>();
        state = State::Empty;
        if (writable)
            writable->setEnabled(false);
        changed();
        return;
    }
    // The kernel's buffer is full: go on when the peer has read some.
    state = State::Blocked;
    if (!writable) {
        writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(writable, &QSocketNotifier::activated, this, &SocketOutput::Flush);
    }
    writable->setEnabled(true);
    changed();
}

void SocketOutput::FlushBeforeClose()
{
    Flush();
    handOver();
}

void SocketOutput::consume(qint64 bytes)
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

void SocketOutput::handOver()
{
    if (writable)
        writable->setEnabled(false);
    if (!queued.isEmpty() && tcp->state() == QAbstractSocket::ConnectedState) {
        tcp->write(queued.first().mid(queuedOffset));
        for (qsizetype i = 1; i < queued.size(); ++i)
            tcp->write(queued.at(i));
    }
    Discard();
}

void SocketOutput::Discard()
{
    queued = QList<QByteArray>();
    shares = QList<qint64>();
    held = 0;
    ownTail = false;
    queuedBytes = 0;
    queuedOffset = 0;
    if (writable) {
        // Its descriptor may be closed or reused from now on; and this may
        // run inside its own signal.
        writable->setEnabled(false);
        writable->deleteLater();
        writable = nullptr;
    }
    unlist();
    state = State::Empty;
    changed();
}

bool SocketOutput::encrypted() const
{
    // The descriptor carries TLS records: only the socket may write to it.
    return tls && tls->mode() != QSslSocket::UnencryptedMode;
}

void SocketOutput::unlist()
{
    if (state != State::Queued)
        return;
    auto &list = flushList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}
