#pragma once

#include "CodePage.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLocalSocket;
class QTcpSocket;
class QWebSocket;

// One browser in the room. The relay takes it in as one more connection,
// over one end of a socket pair; the bridge holds the other end and turns
// the lines the relay sends there into text frames (the whole lines of one
// read in one frame, CR LF between them as on TCP), and each frame it gets
// into one line. So pacing, back-pressure, catch-ups and the number (a
// descriptor, like every connection's) are the relay's own. A browser that
// reads slowly leaves the pair unread, and the relay sees a slow reader; a
// browser that floods is no longer read while the pair is full.
class WebBridge : public QObject
{
    Q_OBJECT

public:
    // Past this much unsent to the browser, the pair is not read; under
    // the low mark it is again.
    static constexpr qint64 HighWater = 256 * 1024;
    static constexpr qint64 LowWater = 64 * 1024;
    // Past this much of the browser's lines not yet taken by the relay,
    // the browser is not read.
    static constexpr qint64 InputHigh = 256 * 1024;
    // What one message from the browser may hold, as one read on TCP.
    static constexpr qint64 MessageCap = 64 * 1024;

    // Takes the WebSocket and the TCP socket under it; gives the relay's end
    // through TakeRelayEnd (a connected socket with no parent), or none
    // when no pair could be made.
    WebBridge(QWebSocket *socket, QTcpSocket *tcp, QObject *parent);
    ~WebBridge() override;

    QTcpSocket *TakeRelayEnd();

private:
    void fromRelay();
    void fromBrowser(const QString &message);
    void browserWritten();
    void relayWritten();
    void pauseBrowser(bool paused);
    void relayGone();
    void browserGone();
    void finishIfDone();

    QWebSocket *web;
    QLocalSocket *pair = nullptr;
    QTcpSocket *relayEnd = nullptr;
    // The browser's own TCP socket, held unread while the relay is behind.
    QPointer<QTcpSocket> browserTcp;
    // UTF-8: the relay speaks it to a connection that never sent anything else.
    CodePage::Decoder decoder = CodePage::Decoder::Guessing();
    // A line the relay sent part of.
    QByteArray partial;
    bool browserPaused = false;
    // While the browser's socket says nothing, what it took of the output
    // is looked at now and then instead.
    QTimer pausedOutput;
    bool relayClosed = false;
    bool browserClosed = false;
};
