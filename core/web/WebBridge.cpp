/*
 * Translates between a browser's WebSocket frames and the relay's lines, carried over a socket
 * pair. fromRelay cuts what the relay wrote at its last line end and sends it as a text frame;
 * fromPeer gathers bytes in incoming, and frame takes them apart one frame at a time, passing
 * finished messages to the pair. Reading from the browser stops while either direction is backed
 * up, a ping is waiting or a close was sent. Once closeSent is set, sendFrame drops everything, so
 * a close frame is the last one written, and closeWait bounds the time left to deliver it.
 */
#include "core/web/WebBridge.h"

#include "core/net/FlowControl.h"
#include "protocol/RelayLine.h"
#include "core/net/TCustomWinSocket.h"

#include <QLocalSocket>
#include <QMetaObject>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <utility>

#include <unistd.h>

namespace {

enum Opcode : int {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xa,
};

enum CloseCode : quint16 {
    Normal = 1000,
    ProtocolError = 1002,
    Unsupported = 1003,
    InvalidText = 1007,
    TooBig = 1009,
};

// The code goes high byte first, as the protocol wants it: 1002 becomes 0x03 0xEA.
QByteArray closeBody(quint16 code)
{
    QByteArray body;
    body.append(char(code >> 8)).append(char(code & 0xff));
    return body;
}

bool validUtf8(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoding happens once it is taken as a string.
    const QString text = utf8.decode(bytes);
    return !utf8.hasError();
}

}

WebBridge::WebBridge(QTcpSocket *tcp, const RelayLimits::KeepAlive &keepAlive, QObject *parent)
    : PeerBridge(tcp, parent)
{
    TCustomWinSocket::TuneTcp(peer->socketDescriptor(), keepAlive);
    connect(peer, &QTcpSocket::readyRead, this, &WebBridge::fromPeer);
    connect(peer, &QTcpSocket::bytesWritten, this, &WebBridge::peerWritten);
    // Under TLS, bytesWritten tells of plain bytes taken for encryption; the encrypted ones leave
    // for the network later, so both signals have to reach peerWritten.
    if (auto *tls = qobject_cast<QSslSocket *>(tcp))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &WebBridge::peerWritten);
    connect(peer, &QTcpSocket::disconnected, this, &WebBridge::peerGone);

    int ends[2] = {-1, -1};
    if (!MakePair(ends[0], ends[1])) {
        peer->abort();
        return;
    }
    relayEnd = new QTcpSocket;
    if (!attachPair(ends[0]) || !relayEnd->setSocketDescriptor(ends[1])) {
        // Whichever was not taken is still ours to close.
        if (relayEnd->socketDescriptor() != ends[1])
            ::close(ends[1]);
        // Left null, so TakeRelayEnd tells the caller that there is no pair.
        delete std::exchange(relayEnd, nullptr);
        peer->abort();
        return;
    }
    // Frames may have come with the request head.
    QMetaObject::invokeMethod(this, &WebBridge::fromPeer, Qt::QueuedConnection);
}

WebBridge::~WebBridge()
{
    // Still set only when nobody took it; after TakeRelayEnd this deletes null, which does
    // nothing.
    delete relayEnd;
}

QTcpSocket *WebBridge::TakeRelayEnd()
{
    // The caller owns the socket from here on; a second call gives null.
    return std::exchange(relayEnd, nullptr);
}

bool WebBridge::mayReadBrowser() const
{
    // Both directions count: answers the browser has not taken, and messages the relay has not
    // read from the pair.
    return peer && pair && !closeSent && !relayClosed && !pingWait.isActive()
        && unsentToPeer() < HighWater && pair->bytesToWrite() < InputHigh;
}

void WebBridge::fromRelay()
{
    if (peerClosed || closeSent || !peer || !pair)
        return;
    // The whole lines of one read go in one frame, as they came (CR LF
    // between them, the last without its end): a frame per line would cost
    // the relay more than the lines. The wire's encodings are ASCII-based,
    // so a LF byte is never part of another character.
    while (unsentToPeer() < HighWater || relayClosed) {
        // Once relayClosed is set, HighWater no longer holds the loop back and it runs until the
        // pair is empty. For example, "a\r\nb\r\nc" sends "a\r\nb" and keeps "c" in partial for
        // the next read.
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
        // Looked at after partial is put in front: a CR may have ended the previous read, with its
        // LF alone at the start of this one.
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        partial = rest;
        sendFrame(Text, decoder.ToWide(bytes).toUtf8());
    }
}

void WebBridge::fromPeer()
{
    // What is already held is parsed before more is read, which keeps incoming small. The
    // condition is checked again after each frame, since handling one may have sent a close or
    // filled the pair.
    while (mayReadBrowser()) {
        if (frame())
            continue;
        // A ping waiting for its turn holds the rest where it is.
        if (pingWait.isActive())
            break;
        // At most one frame and one read are held here.
        const QByteArray more = peer->read(TCustomWinSocket::ReadPiece);
        if (more.isEmpty())
            break;
        incoming += more;
    }
}

bool WebBridge::frame()
{
    // False leaves incoming untouched, so the same header is parsed again when more bytes are
    // there. True means go on, also after a failure: closeSent then ends the caller's loop.
    if (incoming.size() < 2)
        return false;
    const auto *u = reinterpret_cast<const unsigned char *>(incoming.constData());
    const bool fin = u[0] & 0x80;
    const int opcode = u[0] & 0x0f;
    // No extension was agreed to; a client masks every frame.
    if ((u[0] & 0x70) || !(u[1] & 0x80)) {
        fail(ProtocolError);
        return true;
    }
    quint64 length = u[1] & 0x7f;
    qsizetype head = 2;
    if (length == 126) {
        if (incoming.size() < 4)
            return false;
        // High byte first: 0x01 0x2C is 300.
        length = quint64(u[2]) << 8 | u[3];
        head = 4;
    } else if (length == 127) {
        if (incoming.size() < 10)
            return false;
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = length << 8 | u[i];
        head = 10;
    }
    const bool control = opcode & 0x8;
    if (control && (!fin || length > 125)) {
        fail(ProtocolError);
        return true;
    }
    // Judged from the header alone, before the payload is waited for. The subtraction cannot go
    // negative, as this same check keeps fragments within MessageCap: with 60000 bytes held, a
    // fragment of up to 5536 still fits. It also bounds length before it is added to head or cast
    // to a signed size.
    if (!control && length > quint64(MessageCap - fragments.size())) {
        fail(TooBig);
        return true;
    }
    // The four mask bytes stand between the length and the payload.
    head += 4;
    if (quint64(incoming.size()) < quint64(head) + length)
        return false;
    // A ping past its pace waits where it is, and the browser with it.
    if (opcode == Ping && !takePing())
        return false;
    QByteArray payload = incoming.mid(head, qsizetype(length));
    // Points into incoming, so the unmasking has to be done before the frame is removed from it.
    const char *mask = incoming.constData() + head - 4;
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(payload[i] ^ mask[i % 4]);
    incoming.remove(0, head + qsizetype(length));

    switch (opcode) {
    case Continuation:
        if (!fragmented) {
            fail(ProtocolError);
            break;
        }
        // Ping and pong may come between fragments; their cases leave fragments and fragmented
        // alone.
        fragments += payload;
        if (fin) {
            fragmented = false;
            message(std::exchange(fragments, {}));
        }
        break;
    case Text:
        if (fragmented) {
            fail(ProtocolError);
        } else if (fin) {
            message(payload);
        } else {
            fragmented = true;
            fragments = payload;
        }
        break;
    case Binary:
        fail(Unsupported);
        break;
    case Close:
        // Its code back, and the end: what the relay still had for it is
        // of no more use.
        sendFrame(Close, payload.left(2));
        // Set after sendFrame, which would otherwise drop the close frame itself.
        closeSent = true;
        incoming.clear();
        closeWait.start(CloseWaitMs, this);
        peer->disconnectFromHost();
        if (pair && !relayClosed)
            pair->disconnectFromServer();
        break;
    case Ping:
        sendFrame(Pong, payload);
        break;
    case Pong:
        break;
    default:
        fail(ProtocolError);
        break;
    }
    return true;
}

bool WebBridge::takePing()
{
    // Tokens grow with the time passed, up to PingBurst, and each ping costs one. Fractions are
    // kept: with 0.5 left, the next ping waits (1 - 0.5) * 1000 / 4 = 125 ms. Call it only for a
    // ping that is whole, since success spends the token.
    const qint64 now = FlowControl::Now();
    pingTokens = std::min<double>(PingBurst, pingTokens + double(now - pingsCounted) * PingsPerSecond / 1000.0);
    pingsCounted = now;
    if (pingTokens >= 1) {
        pingTokens -= 1;
        return true;
    }
    pingWait.start(int(std::ceil((1 - pingTokens) * 1000.0 / PingsPerSecond)), this);
    return false;
}

void WebBridge::message(const QByteArray &text)
{
    if (!validUtf8(text)) {
        fail(InvalidText);
        return;
    }
    // UTF-8 both ways, whatever the code page: the relay's end stays in it.
    pair->write(text + RelayLine::End);
}

void WebBridge::sendFrame(int opcode, const QByteArray &payload)
{
    if (closeSent || !peer)
        return;
    QByteArray head;
    head.append(char(0x80 | opcode));
    const qsizetype size = payload.size();
    // The shortest length form that fits, unmasked as a server sends it: 125 takes one byte, 300
    // becomes 126, 1, 44, and from 65536 on eight bytes follow the 127.
    if (size < 126) {
        head.append(char(size));
    } else if (size < 65536) {
        head.append(char(126)).append(char(size >> 8)).append(char(size & 0xff));
    } else {
        head.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            head.append(char((quint64(size) >> shift) & 0xff));
    }
    peer->write(head + payload);
}

void WebBridge::fail(quint16 code)
{
    // The first close wins; a later failure neither sends a second code nor restarts closeWait.
    if (closeSent)
        return;
    sendFrame(Close, closeBody(code));
    closeSent = true;
    incoming.clear();
    fragments.clear();
    closeWait.start(CloseWaitMs, this);
    peer->disconnectFromHost();
    if (pair && !relayClosed)
        pair->disconnectFromServer();
}

void WebBridge::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == pingWait.timerId()) {
        // A QBasicTimer repeats until stopped, and mayReadBrowser refuses while this one is
        // active, so the stop has to come before fromPeer. The waiting ping is still at the start
        // of incoming and is parsed anew.
        pingWait.stop();
        fromPeer();
    } else if (event->timerId() == closeWait.timerId()) {
        closeWait.stop();
        // The browser did not let the close finish within CloseWaitMs; abort drops whatever is
        // still unwritten.
        if (peer)
            peer->abort();
    } else {
        PeerBridge::timerEvent(event);
    }
}

void WebBridge::peerDrained()
{
    fromPeer();
}

void WebBridge::closePeer()
{
    if (closeSent || !peer || peerClosed)
        return;
    sendFrame(Close, closeBody(Normal));
    closeSent = true;
    closeWait.start(CloseWaitMs, this);
    peer->disconnectFromHost();
}

void WebBridge::peerEnded()
{
    // With the connection ended there is nothing left to cut.
    closeWait.stop();
}
