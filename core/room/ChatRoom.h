#pragma once

#include "protocol/ChatName.h"
#include "protocol/CodePage.h"
#include "core/base/LineSink.h"
#include "core/base/Pacing.h"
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
class RoomCommand;

class ChatRoom : public QObject
{
    Q_OBJECT
    friend class RoomCommand;

public:
    static constexpr int NameLength = ChatName::MaxLength;

    struct Line
    {
        // What a line is, which says where it goes and what its relay does
        // with it (logs it, keeps it); Deliver sends each kind its way.
        enum class Kind {
            // To everyone and logged, not kept: a join, a leave in the old
            // wire format.
            Notice,
            // The first name a connection gives itself (every client window
            // gives one each time it connects): told, not kept; its lines
            // carry it.
            Named,
            // A chat line: to everyone, logged and kept with who said it.
            Said,
            // A change of name: the same.
            Renamed,
            // To Peer alone, the one it answers; not logged.
            Answer,
            // From Peer to To alone; never kept, and the log notes only who
            // wrote to whom.
            Private,
            // A join while joins storm: Peer is told now, the others once
            // the storm lets up, or never if it leaves before then.
            StormJoin,
            // A leave: it goes out with the others of the same pass.
            Leave,
            // The leave of a join nobody else was told of: for the log only.
            UnseenLeave,
            // "/posle [M]": Peer asks for what came after M, and for its
            // kept lines numbered from then on; its relay answers.
            CatchUp,
        };

        // The room builds most lines from these alone; a constructor lets
        // it say so without naming every other field.
        Line(Kind type = Kind::Notice, QString wire = QString(), QString log = QString(), RoomPeer *peer = nullptr)
            : Type(type), Wire(std::move(wire)), Log(std::move(log)), Peer(peer)
        {
        }

        Kind Type = Kind::Notice;
        // What every connection receives (the line end is added by Encode).
        QString Wire;
        // What the log shows: the same, with the sender's name by its number.
        QString Log;
        // The connection it answers, comes from or concerns, as its kind says.
        RoomPeer *Peer = nullptr;
        // A private line's receiver.
        RoomPeer *To = nullptr;
        // Wire as it is sent, when the room has encoded it already.
        QByteArray Bytes;
        // A kept line as sent to those that read numbers, once its relay
        // has kept it (empty while nobody does).
        QByteArray Numbered;
        // What a kept line keeps: who said it (with the name then) and what.
        quint32 From = 0;
        QString Name;
        QString Text;
        // A catch-up's M.
        std::optional<qint64> After;

        bool Logged() const { return Type != Kind::Answer && Type != Kind::CatchUp; }
        bool Kept() const { return Type == Kind::Said || Type == Kind::Renamed; }
        bool ToEveryone() const
        {
            return Type == Kind::Notice || Type == Kind::Said || Type == Kind::Renamed || Type == Kind::Named;
        }
    };

    // Joins a second past which they are a storm.
    static constexpr int StormJoins = 20;
    static constexpr int StormFlushMs = 250;

    // Monotonic milliseconds, the clock of pacing and of join storms.
    using Clock = qint64 (*)();
    // legacy: the old wire format; limits: each connection's pace.
    // encoding: the old wire format's.
    ChatRoom(Clock now, bool legacy, const CodePage::Encoding &encoding, const RelayLimits &limits, QObject *parent);

    // The old wire format: no line ends, no names, no greeting.
    bool Legacy() const { return legacy; }

    Line Joined(RoomPeer *peer);
    // Tells a newcomer, right after its own konekcija line, the names given
    // so far and every connection present.
    void Greet(RoomPeer *peer);
    // A read of the connection begins: the others hear of its join first.
    qint64 ReadBegins(RoomPeer *peer);
    // What a line the connection pushes makes (into made): a line to
    // everyone, an answer, a command carried out; or why it must wait, as
    // its pace (the session's) and the read's budget say. What the line
    // costs its pace is the answer's: the session charges it.
    LineSink::Answer Take(RoomPeer *peer, const QString &said, LineSplitter::Piece piece, Pacing &pace,
                          LineSink::Budget &budget, QList<Line> &made);
    // The old wire format: whether a text may come now and at most how long
    // (most); the text a read made.
    LineSink::Answer TextRoom(RoomPeer *peer, Pacing &pace, const LineSink::Budget &budget, qint64 &most) const;
    LineSink::Answer TakeText(RoomPeer *peer, const QString &received, LineSink::Budget &budget, QList<Line> &made);
    // A connection's last line (the character it left unfinished, as it
    // hands it over) and its dekonekcija; its name ends here.
    QList<Line> Left(RoomPeer *peer, const QString &unfinished = QString());

    const RelayLimits &Limits() const { return limits; }

    QByteArray Encode(const QString &wire) const;
    // What line puts on the wire.
    QByteArray BytesOf(const Line &line) const;
    // Sends the lines as their kinds say, in order: those to everyone of
    // one batch together (converted once, one write per connection), after
    // the leaves that wait, numbered for those that asked; every other kind
    // in its place among them.
    void Deliver(const QList<Line> &lines);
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
    // The connection present that goes by the name (as ChatName compares
    // names), or null.
    RoomPeer *Named(const QString &name) const;

    // Trims a name; gives what is wrong with it, or an empty text.
    static QString CheckName(QString &name);

private:
    // What a command line makes: its line; whether it was refused (a
    // refusal is paced as a line, whatever the command); whether it costs
    // its pace nothing beyond the wait.
    struct Order
    {
        Line Made;
        bool Refused = false;
        bool Free = false;
    };
    // The commands' handlers (RoomCommand's table names them).
    Order catchUp(RoomPeer *peer, const QString &line) const;
    Order privateLine(RoomPeer *peer, const QString &line) const;
    Order rename(RoomPeer *peer, const QString &line) const;
    Order passphrase(RoomPeer *peer, const QString &line) const;

    Line text(RoomPeer *peer, const QString &text) const;
    // "/msg NAME text" or "/msg "NAME" text": the line to NAME, or the
    // error for the sender (also when names present fit it in two ways).
    Line privately(RoomPeer *peer, QStringView rest) const;
    void setName(RoomPeer *peer, const QString &name);
    void forgetName(const RoomPeer *peer);
    // Sends the leaves that wait, to all but a newcomer that never knew them.
    void sendLeaves(const RoomPeer *except = nullptr);
    void sendToAllBut(const QByteArray &bytes, const QByteArray &numbered, const RoomPeer *except);
    void deliver(RoomPeer *peer, const QByteArray &bytes, const QByteArray &numbered, int sharedBy);
    void sendPrivately(const Line &line);
    void stormJoin(const Line &line);
    // Tells everyone of the joins held back (each its own but its own).
    void announceJoins();
    void announceJoin(const RoomPeer *peer);

    const Clock now;
    const bool legacy;
    const CodePage::Encoding encoding;
    const RelayLimits limits;
    QList<RoomPeer *> present;
    QHash<const RoomPeer *, QString> names;
    // The names present by their two keys (ChatName), so no connection
    // takes one that another has, nor passes for it.
    QHash<QString, RoomPeer *> byFolded;
    QHash<QString, RoomPeer *> bySkeleton;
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
