#include "TCustomWinSocket.h"

#include <QMetaObject>
#include <QTcpSocket>

TCustomWinSocket::TCustomWinSocket(QTcpSocket *socket, QObject *parent)
    : QObject(parent), tcp(socket)
{
    tcp->setParent(this);
    // Qt stops reading from the kernel when this much is waiting, so a
    // flood backs up in TCP instead of in our memory.
    tcp->setReadBufferSize(ReadPiece);
    if (tcp->state() == QAbstractSocket::ConnectedState)
        handle = quint32(tcp->socketDescriptor());
    connect(tcp, &QTcpSocket::connected, this, [this] { handle = quint32(tcp->socketDescriptor()); });
    connect(tcp, &QTcpSocket::readyRead, this, &TCustomWinSocket::notifyRead);
    connect(tcp, &QTcpSocket::disconnected, this, &TCustomWinSocket::end);
    connect(tcp, &QTcpSocket::errorOccurred, this, [this] {
        // A reset or failed write: whatever the state, this connection is over.
        if (tcp->state() == QAbstractSocket::ConnectedState || tcp->state() == QAbstractSocket::ClosingState)
            dropLater();
    });
}

TCustomWinSocket::~TCustomWinSocket()
{
    Shut();
}

bool TCustomWinSocket::Connected() const
{
    return tcp->state() == QAbstractSocket::ConnectedState && !dropping;
}

QByteArray TCustomWinSocket::ReceiveText()
{
    return tcp->read(ReadPiece);
}

int TCustomWinSocket::SendText(const QByteArray &text)
{
    if (!Connected())
        return -1;
    if (text.isEmpty())
        return 0;
    if (tcp->bytesToWrite() + text.size() > SendCap) {
        dropLater();
        return -1;
    }
    return int(tcp->write(text));
}

void TCustomWinSocket::Restart()
{
    Decoder = CodePage::Decoder();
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

void TCustomWinSocket::notifyRead()
{
    if (reading || ended || tcp->bytesAvailable() == 0)
        return;
    reading = true;
    emit Readable(this);
    reading = false;
    if (tcp->bytesAvailable() > 0)
        scheduleRead();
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
    if (ended)
        return;
    // What the peer sent before it left is still relayed.
    while (tcp->bytesAvailable() > 0 && !reading) {
        reading = true;
        emit Readable(this);
        reading = false;
    }
    ended = true;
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
