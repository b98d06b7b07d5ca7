#pragma once

#include "protocol/CodePage.h"
#include "protocol/LineSplitter.h"
#include "core/base/LinePusher.h"
#include "core/base/RoomPeer.h"
#include "core/room/ChatRoom.h"

#include <QByteArray>
#include <QString>

#include <limits>

// A connection with no socket: what it "received" is put in Input, what
// the room sends it piles up in Sent, and how its reads ended (held by its
// pace, waiting for room) is kept for the caller to look at. It pushes its
// lines into the room as a relay's session does.
class FakePeer : public RoomPeer
{
public:
    explicit FakePeer(quint32 number);

    quint32 Handle() const override { return number; }
    void PushLines(LineSink &sink) override;
    // One read pushed into room, as its relay does it: the lines it made.
    QList<ChatRoom::Line> Read(ChatRoom &room);
    // Once it has gone, what it hands over: the line it left unfinished.
    QString Unfinished();
    int SendText(const QByteArray &bytes, int sharedBy = 1) override;

    // Whether a read would find anything.
    bool HasInput() const { return !Input.isEmpty() || splitter.Waiting(); }

    QByteArray Input;
    // Each read takes at most this much of Input.
    qint64 ReadSize = 64 * 1024;
    // As a relay's connection once it has ended a line: a read ends no
    // line, and one waits for its end at most this long (0: no limit).
    bool ReadEndsLine = true;
    qsizetype LongestWait = 0;
    QByteArray Sent;
    qint64 HeldForMs = 0;
    qint64 Budget = std::numeric_limits<qint64>::max();
    qint64 Memory = std::numeric_limits<qint64>::max();
    bool Backlog = false;
    bool WaitingForRoom = false;
    qint64 ProducedBytes = 0;

private:
    QByteArray take(qint64 most);
    void readLines();

    const quint32 number;
    CodePage::Decoder decoder;
    LineSplitter splitter;
    LinePusher pusher;
    bool paced = false;
};
