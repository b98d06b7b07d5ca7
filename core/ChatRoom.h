#pragma once

#include "ChatName.h"
#include "Pacing.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <utility>

class TCustomWinSocket;
class TServerWinSocket;

// The room behind a relay, window or not: turns what happens on the
// server's connections into relay lines, keeps the name each connection
// gave itself, and greets a newcomer with who is there. Whoever owns it
// logs and sends the lines, in the order they come.
class ChatRoom : public QObject
{
    Q_OBJECT

public:
    static constexpr int NameLength = ChatName::MaxLength;

    struct Line
    {
        // What every connection receives (the line end is added by Encode).
        QString Wire;
        // What the log shows: the same, with the sender's name by its number.
        QString Log;
        // Set for an answer to this connection alone, which is not logged.
        TCustomWinSocket *Only = nullptr;
        // Wire as it is sent, when the room has encoded it already.
        QByteArray Bytes;
        // A join while joins storm: its connection is told now, the others
        // once the storm lets up, or never if it leaves before then.
        TCustomWinSocket *Joining = nullptr;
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

    ChatRoom(TServerWinSocket *connections, QObject *parent);

    // The old wire format: no line ends, no names, no greeting.
    bool Legacy() const { return legacy; }

    Line Joined(TCustomWinSocket *socket);
    // Tells a newcomer, right after its own konekcija line, the names given
    // so far and every connection present.
    void Greet(TCustomWinSocket *socket);
    // What one read of the connection makes: a line per line it held, a
    // name command taken as such; as many as its pace and the room's queues
    // allow now. The rest waits, in order, and the connection is held
    // until it may go on.
    QList<Line> Read(TCustomWinSocket *socket);
    // A connection's last line (the character it left unfinished) and its
    // dekonekcija; its name ends here.
    QList<Line> Left(TCustomWinSocket *socket);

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
    void SetNumbered(TCustomWinSocket *socket);
    // Holds back what goes to the connection until Release, in order.
    void Hold(TCustomWinSocket *socket);
    void Release(TCustomWinSocket *socket);
    // Sends a line as it asks: to everyone, or a join as a storm allows.
    void Send(const Line &line);

    // Trims a name; gives what is wrong with it, or an empty text.
    static QString CheckName(QString &name);

private:
    struct Member
    {
        Pacing Pace;
        // A line taken from the stream that its pace did not let out yet.
        std::optional<QString> Waiting;
    };
    Line text(TCustomWinSocket *socket, const QString &text) const;
    Member &member(const TCustomWinSocket *socket, qint64 now);
    // Sends the leaves that wait, to all but a newcomer that never knew them.
    void sendLeaves(const TCustomWinSocket *except = nullptr);
    void sendToAllBut(const QByteArray &bytes, const QByteArray &numbered, const TCustomWinSocket *except);
    void deliver(TCustomWinSocket *socket, const QByteArray &bytes, const QByteArray &numbered, int sharedBy);
    // Tells everyone of the joins held back (each its own but its own).
    void announceJoins();
    void announceJoin(const TCustomWinSocket *socket);
    QList<Line> readLegacy(TCustomWinSocket *socket, Member &m, qint64 now);

    TServerWinSocket *connections;
    const bool legacy;
    QHash<const TCustomWinSocket *, QString> names;
    QHash<const TCustomWinSocket *, Member> members;
    // Joins not yet told to the others, in order, with their lines.
    QList<std::pair<const TCustomWinSocket *, QByteArray>> unannounced;
    QTimer announce;
    // Leaves of this pass, one piece for everyone: when many go at once
    // (a storm, the budget shedding idle queues), each costs its bytes once,
    // not once for every connection.
    QByteArray leaves;
    bool leavesQueued = false;
    // What waits for connections whose history is still to come: each
    // piece plain and numbered.
    QHash<const TCustomWinSocket *, QList<std::pair<QByteArray, QByteArray>>> held;
    int numbered = 0;
    int pending = 0;
    qint64 joinWindow = 0;
    int joinsInWindow = 0;
};
