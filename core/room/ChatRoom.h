#pragma once

#include "protocol/ChatName.h"
#include "core/room/Pacing.h"
#include "core/base/RoomPeer.h"
#include "core/base/NextPass.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <utility>

// The room behind a relay, window or not: turns what happens on the
// server's connections into relay lines, keeps the name each connection
// gave itself, and greets a newcomer with who is there. Whoever owns it
// logs and sends the lines, in the order they come. It sends to the peers
// present, in the order they joined.
class ChatRoom : public QObject
{
    Q_OBJECT

public:
    static constexpr int NameLength = ChatName::MaxLength;

    struct Line
    {
        // The room builds most lines from these three alone; a constructor
        // lets it say so without naming every other field.
        Line(QString wire = QString(), QString log = QString(), RoomPeer *only = nullptr)
            : Wire(std::move(wire)), Log(std::move(log)), Only(only)
        {
        }

        // What every connection receives (the line end is added by Encode).
        QString Wire;
        // What the log shows: the same, with the sender's name by its number.
        QString Log;
        // Set for an answer to this connection alone, which is not logged.
        RoomPeer *Only = nullptr;
        // Set for a private line: it goes to its sender and to this
        // connection alone, is never kept, and the log notes only who wrote
        // to whom.
        RoomPeer *To = nullptr;
        // Wire as it is sent, when the room has encoded it already.
        QByteArray Bytes;
        // A join while joins storm: its connection is told now, the others
        // once the storm lets up, or never if it leaves before then.
        RoomPeer *Joining = nullptr;
        // For the log only: the leave of a join nobody else was told of.
        bool LogOnly = false;
        // A leave: it goes out with the others of the same pass.
        bool Leave = false;
        // A chat line or a name change, which the conversation keeps: who
        // said it (with the name then) and what.
        bool Keep = false;
        bool Rename = false;
        quint32 From = 0;
        QString Name;
        QString Text;
        // "/posle [M]": the sender asks for what came after M, and for its
        // kept lines numbered from then on.
        bool CatchUp = false;
        std::optional<qint64> After;
    };

    // Joins a second past which they are a storm.
    static constexpr int StormJoins = 20;
    static constexpr int StormFlushMs = 250;

    // Monotonic milliseconds, the clock of pacing and of join storms.
    using Clock = qint64 (*)();
    // legacy: the old wire format; limits: each connection's pace.
    ChatRoom(Clock now, bool legacy, const RelayLimits &limits, QObject *parent);

    // The old wire format: no line ends, no names, no greeting.
    bool Legacy() const { return legacy; }

    Line Joined(RoomPeer *peer);
    // Tells a newcomer, right after its own konekcija line, the names given
    // so far and every connection present.
    void Greet(RoomPeer *peer);
    // What one read of the connection makes: a line per line it held, a
    // name command taken as such; as many as its pace and the room's queues
    // allow now. The rest waits, in order, and the connection is held
    // until it may go on.
    QList<Line> Read(RoomPeer *peer);
    // A connection's last line (the character it left unfinished) and its
    // dekonekcija; its name ends here.
    QList<Line> Left(RoomPeer *peer);

    QByteArray Encode(const QString &wire) const;
    // What line puts on the wire.
    QByteArray BytesOf(const Line &line) const;
    // Sends an answer to its one connection.
    void Answer(const Line &line);
    // Sends the same bytes to every connection (nothing for none), after
    // the leaves that wait; numbered, when given, to those that asked for
    // numbers.
    void SendToAll(QByteArray bytes, const QByteArray &numbered = {});
    // Whether any connection asked for numbered lines, or may yet (its
    // history is still to come).
    bool AnyNumbered() const { return numbered > 0 || pending > 0; }
    void SetNumbered(RoomPeer *peer);
    // Holds back what goes to the connection until Release, in order.
    void Hold(RoomPeer *peer);
    void Release(RoomPeer *peer);
    // What waits for it so.
    qint64 Held(const RoomPeer *peer) const { return heldBytes.value(peer); }
    // Sends a line as it asks: to everyone, or a join as a storm allows.
    void Send(const Line &line);
    // Sends a private line to its sender and its receiver, if still here.
    void SendPrivately(RoomPeer *from, const Line &line);

    // The connection present that goes by the name (as ChatName compares
    // names), or null.
    RoomPeer *Named(const QString &name) const;

    // Trims a name; gives what is wrong with it, or an empty text.
    static QString CheckName(QString &name);

private:
    struct Member
    {
        Pacing Pace;
        // A line taken from the stream that its pace did not let out yet,
        // and where it stands in the line it was sent as.
        std::optional<QString> Waiting;
        LineSplitter::Piece Piece;
    };
    Line text(RoomPeer *peer, const QString &text) const;
    // "/msg NAME text" or "/msg "NAME" text": the line to NAME, or the
    // error for the sender (also when names present fit it in two ways).
    Line privately(RoomPeer *peer, QStringView rest) const;
    void setName(RoomPeer *peer, const QString &name);
    void forgetName(const RoomPeer *peer);
    Member &member(const RoomPeer *peer, qint64 now);
    // Sends the leaves that wait, to all but a newcomer that never knew them.
    void sendLeaves(const RoomPeer *except = nullptr);
    void sendToAllBut(const QByteArray &bytes, const QByteArray &numbered, const RoomPeer *except);
    void deliver(RoomPeer *peer, const QByteArray &bytes, const QByteArray &numbered, int sharedBy);
    // Tells everyone of the joins held back (each its own but its own).
    void announceJoins();
    void announceJoin(const RoomPeer *peer);
    QList<Line> readLegacy(RoomPeer *peer, Member &m, qint64 now);

    const Clock now;
    const bool legacy;
    const RelayLimits limits;
    QList<RoomPeer *> present;
    QHash<const RoomPeer *, QString> names;
    // The names present by their two keys (ChatName), so no connection
    // takes one that another has, nor passes for it.
    QHash<QString, RoomPeer *> byFolded;
    QHash<QString, RoomPeer *> bySkeleton;
    QHash<const RoomPeer *, Member> members;
    // Joins not yet told to the others, in order, with their lines.
    QList<std::pair<const RoomPeer *, QByteArray>> unannounced;
    QTimer announce;
    // Leaves of this pass, one piece for everyone: when many go at once
    // (a storm, the budget shedding idle queues), each costs its bytes once,
    // not once for every connection.
    QByteArray leaves;
    NextPass leavesPass{this, [this] { sendLeaves(); }};
    // What waits for connections whose history is still to come: each
    // piece plain and numbered.
    QHash<const RoomPeer *, QList<std::pair<QByteArray, QByteArray>>> held;
    QHash<const RoomPeer *, qint64> heldBytes;
    int numbered = 0;
    int pending = 0;
    qint64 joinWindow = 0;
    int joinsInWindow = 0;
};
