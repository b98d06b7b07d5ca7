#include "WebBridge.h"

#include "RelayLine.h"
#include "TCustomWinSocket.h"

#include <QLocalSocket>
#include <QMetaObject>
#include <QTcpSocket>
#include <QWebSocket>

#include <utility>

#include <sys/socket.h>
#include <unistd.h>

WebBridge::WebBridge(QWebSocket *socket, QTcpSocket *tcp, QObject *parent)
    : QObject(parent), web(socket), browserTcp(tcp)
{
    web->setParent(this);
    // Goes with the bridge, if the WebSocket does not take it along.
    if (browserTcp)
        browserTcp->setParent(this);
    web->setMaxAllowedIncomingMessageSize(MessageCap);
    web->setMaxAllowedIncomingFrameSize(MessageCap);
    web->setReadBufferSize(TCustomWinSocket::ReadPiece);
    if (browserTcp)
        TCustomWinSocket::TuneTcp(browserTcp->socketDescriptor());
    connect(web, &QWebSocket::textMessageReceived, this, &WebBridge::fromBrowser);
    connect(web, &QWebSocket::bytesWritten, this, &WebBridge::browserWritten);
    connect(web, &QWebSocket::disconnected, this, &WebBridge::browserGone);
    pausedOutput.setInterval(10);
    connect(&pausedOutput, &QTimer::timeout, this, &WebBridge::browserWritten);

    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        web->abort();
        return;
    }
    pair = new QLocalSocket(this);
    relayEnd = new QTcpSocket;
    if (!pair->setSocketDescriptor(ends[0]) || !relayEnd->setSocketDescriptor(ends[1])) {
        // Whichever was not taken is still ours to close.
        if (pair->socketDescriptor() != ends[0])
            ::close(ends[0]);
        if (relayEnd->socketDescriptor() != ends[1])
            ::close(ends[1]);
        delete std::exchange(relayEnd, nullptr);
        web->abort();
        return;
    }
    // Unread lines wait in the kernel, where the relay sees them as a slow
    // reader's, not here.
    pair->setReadBufferSize(TCustomWinSocket::ReadPiece);
    connect(pair, &QLocalSocket::readyRead, this, &WebBridge::fromRelay);
    connect(pair, &QLocalSocket::bytesWritten, this, &WebBridge::relayWritten);
    connect(pair, &QLocalSocket::disconnected, this, &WebBridge::relayGone);
}

WebBridge::~WebBridge()
{
    delete relayEnd;
}

QTcpSocket *WebBridge::TakeRelayEnd()
{
    return std::exchange(relayEnd, nullptr);
}

void WebBridge::fromRelay()
{
    if (browserClosed)
        return;
    // The whole lines of one read go in one frame, as they came (CR LF
    // between them, the last without its end): a frame per line would cost
    // the relay more than the lines. The wire's encodings are ASCII-based,
    // so a LF byte is never part of another character.
    while (web->bytesToWrite() < HighWater || relayClosed) {
        QByteArray bytes = pair->read(TCustomWinSocket::ReadPiece);
        if (bytes.isEmpty())
            break;
        const qsizetype end = bytes.lastIndexOf('\n');
        if (end < 0) {
            partial += bytes;
            continue;
        }
        const QByteArray rest = bytes.mid(end + 1);
        bytes.truncate(end);
        if (!partial.isEmpty())
            bytes.prepend(std::exchange(partial, {}));
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        partial = rest;
        web->sendTextMessage(decoder.ToWide(bytes));
    }
}

void WebBridge::browserWritten()
{
    if (web->bytesToWrite() < LowWater && pair && pair->bytesAvailable() > 0)
        fromRelay();
    else if (web->bytesToWrite() < LowWater && pair)
        // What the kernel holds comes with the next notice.
        QMetaObject::invokeMethod(this, &WebBridge::fromRelay, Qt::QueuedConnection);
}

void WebBridge::fromBrowser(const QString &message)
{
    if (!pair || relayClosed)
        return;
    // UTF-8 both ways, whatever the code page: the relay's end stays in it.
    pair->write(message.toUtf8() + RelayLine::End);
    if (pair->bytesToWrite() > InputHigh)
        pauseBrowser(true);
}

void WebBridge::relayWritten()
{
    if (browserPaused && pair->bytesToWrite() < InputHigh / 4)
        pauseBrowser(false);
}

void WebBridge::pauseBrowser(bool paused)
{
    if (browserPaused == paused || !browserTcp)
        return;
    browserPaused = paused;
    // QWebSocket reads its socket as it says it is readable: unsaid, what
    // the browser sends stays in its TCP window.
    browserTcp->blockSignals(paused);
    if (paused) {
        pausedOutput.start();
        return;
    }
    pausedOutput.stop();
    if (browserTcp->bytesAvailable() > 0)
        QMetaObject::invokeMethod(browserTcp, "readyRead", Qt::QueuedConnection);
    if (browserTcp->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(browserTcp, "disconnected", Qt::QueuedConnection);
    browserWritten();
}

void WebBridge::relayGone()
{
    if (relayClosed)
        return;
    relayClosed = true;
    // The last lines (a refusal, say) go out before the close.
    fromRelay();
    if (!browserClosed)
        web->close();
    finishIfDone();
}

void WebBridge::browserGone()
{
    if (browserClosed)
        return;
    browserClosed = true;
    pauseBrowser(false);
    // What it said is still written out before the relay sees the end.
    if (pair && !relayClosed)
        pair->disconnectFromServer();
    else
        relayClosed = true;
    finishIfDone();
}

void WebBridge::finishIfDone()
{
    if (browserClosed && relayClosed)
        deleteLater();
}
