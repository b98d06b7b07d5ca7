#pragma once

#include "core/base/RelayLimits.h"
#include "core/net/PeerBridge.h"
#include "protocol/CodePage.h"

#include <QBasicTimer>
#include <QByteArray>

class QTcpSocket;

// One browser in the room. The relay takes it in as one more connection,
// over one end of a socket pair (PeerBridge); the bridge turns the lines the relay sends there into WebSocket text frames (the whole
// lines of one read in one frame, CR LF between them as on TCP), and each
// message it gets into one line. So pacing, back-pressure, catch-ups and
// the number (a descriptor, like every connection's) are the relay's own.
//
// The framing (RFC 6455, server side) is done here rather than by Qt's
// QWebSocket, which answers every ping by itself, however many, into an
// unbounded buffer, and takes unmasked frames from a client. Here every
// answer (pong, close) is written to the browser's socket like the lines,
// and nothing more is read from the browser while that socket holds more
// than HighWater: a browser that does not read what it asked for only
// closes its own TCP window, and the relay sees it as a slow reader of the
// room's lines, dropped alone. Pings are answered a few a second at most.
class WebBridge : public PeerBridge
{
    Q_OBJECT

public:
    // Past HighWater unsent to the browser, neither the pair nor the
    // browser is read; under LowWater they are again.
    // What one message from the browser may hold, as one read on TCP.
    static constexpr qint64 MessageCap = 64 * 1024;
    // Pings answered: a burst, then this many a second; the rest wait
    // unread in the browser's TCP window.
    static constexpr int PingBurst = 8;
    static constexpr int PingsPerSecond = 4;
    // How long a close may take to be written before the socket is cut.
    static constexpr int CloseWaitMs = 5000;

    // Takes the browser's TCP socket, upgraded (the 101 answer written);
    // gives the relay's end through TakeRelayEnd (a connected socket with
    // no parent), or none when no pair could be made.
    WebBridge(QTcpSocket *tcp, const RelayLimits::KeepAlive &keepAlive, QObject *parent);
    ~WebBridge() override;

    QTcpSocket *TakeRelayEnd();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void fromRelay() override;
    // Frames from the browser, as many as may be read now.
    void fromPeer() override;
    void closePeer() override;
    void peerDrained() override;
    void peerEnded() override;
    // One whole frame at the start of incoming, or false when it is not all here.
    bool frame();
    void message(const QByteArray &text);
    void sendFrame(int opcode, const QByteArray &payload);
    // Ends with a close frame carrying code (and nothing more is read).
    void fail(quint16 code);
    bool mayReadBrowser() const;
    bool takePing();

    QTcpSocket *relayEnd = nullptr;
    // UTF-8: the relay speaks it to a connection that never sent anything else.
    CodePage::Decoder decoder = CodePage::Encoding(QStringLiteral("UTF-8")).Guessing();
    // A line the relay sent part of.
    QByteArray partial;
    // Read from the browser, not yet a whole frame.
    QByteArray incoming;
    // A message in fragments, and whether one is under way.
    QByteArray fragments;
    bool fragmented = false;
    // Pings that may be answered now, and when they were last counted.
    double pingTokens = PingBurst;
    qint64 pingsCounted = 0;
    QBasicTimer pingWait;
    QBasicTimer closeWait;
    // A close frame was sent: nothing more goes to the browser.
    bool closeSent = false;
};
