#pragma once

#include "CodePage.h"

#include <QByteArray>
#include <QObject>

class QTcpSocket;

// One TCP connection. Reads come in bounded pieces, one notification each,
// so a flooding peer cannot starve the others; unsent output is capped, and
// a peer that stops reading is dropped once it passes the cap.
class TCustomWinSocket : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 ReadPiece = 64 * 1024;
    static constexpr qint64 SendCap = 4 * 1024 * 1024;

    TCustomWinSocket(QTcpSocket *socket, QObject *parent);
    ~TCustomWinSocket() override;

    // The connection number: the descriptor, as it was when the connection
    // was made (it stays the same until the connection has ended).
    quint32 Handle() const { return handle; }

    // What can be read now, at most ReadPiece bytes.
    QByteArray ReceiveText();
    // Queues the bytes for sending; -1 when the connection is not open, or
    // when it has passed its cap (it is then closed).
    int SendText(const QByteArray &text);

    // Decodes this connection's byte stream.
    CodePage::Decoder Decoder;

    QTcpSocket *Tcp() const { return tcp; }
    bool Connected() const;
    // Starts a new stream on the same object (a client connecting again).
    void Restart();
    // Ends the connection without any notification.
    void Shut();

signals:
    void Readable(TCustomWinSocket *socket);
    // Once per connection, after everything it sent has been read.
    void Ended(TCustomWinSocket *socket);

private:
    void notifyRead();
    void scheduleRead();
    void end();
    void dropLater();

    QTcpSocket *tcp;
    quint32 handle = 0;
    bool reading = false;
    bool readQueued = false;
    bool ended = false;
    bool dropping = false;
};
