/*
 * Turns what happens on the connections into relay lines and spreads them. Joined, Read and Left
 * build Line values and update what is known of each connection; the caller then hands the lines
 * to Send, Answer or SendToAll, which encode and deliver them. Leaves, and joins during a storm,
 * are gathered first, so the ways of sending flush waiting leaves before anything newer. Read goes
 * on until input, pace or queue room runs out, and keeps a refused line for its next call. Left
 * has to run for a socket that goes, as the tables are keyed by its pointer.
 */
#include "ChatRoom.h"

#include "ChatName.h"
#include "CodePage.h"
#include "FlowControl.h"
#include "HistoryLine.h"
#include "PrintableText.h"
#include "RelayLine.h"
#include "RelayLimits.h"
#include "TCustomWinSocket.h"
#include "TServerWinSocket.h"
#include "WireFormat.h"

#include <algorithm>
#include <limits>

namespace {

// "/ime NAME" or, as IRC users type it, "/nick NAME".
bool NameCommand(const QString &line, QString &name)
{
    for (const QLatin1StringView command : {QLatin1StringView("/ime"), QLatin1StringView("/nick")}) {
        if (!line.startsWith(command, Qt::CaseInsensitive))
            continue;
        // The command has to end here or be followed by a space, so "/imena" is not taken for
        // "/ime". The name keeps its leading space until CheckName trims it, and a bare "/ime"
        // gives an empty name.
        const QStringView rest = QStringView(line).mid(command.size());
        if (!rest.isEmpty() && !rest.front().isSpace())
            continue;
        name = rest.toString();
        return true;
    }
    return false;
}

}

ChatRoom::ChatRoom(TServerWinSocket *connections, QObject *parent)
    : QObject(parent), connections(connections), legacy(WireFormat::Legacy())
{
    announce.setSingleShot(true);
    announce.setInterval(StormFlushMs);
    connect(&announce, &QTimer::timeout, this, &ChatRoom::announceJoins);
}

QString ChatRoom::CheckName(QString &name)
{
    return ChatName::Check(name);
}

ChatRoom::Line ChatRoom::Joined(TCustomWinSocket *socket)
{
    // Its number may be that of one that just left: the others hear of the
    // leave first, and it not at all.
    sendLeaves(socket);
    const QString text = RelayLine::Connected(socket->Handle());
    Line line{text, text};
    // A stream of connections that come and go (a script reconnecting
    // as fast as it can) would cost everyone two notices each: while joins
    // storm, the others hear of a newcomer a little later, once it is
    // still there, and of one that left by then not at all.
    const qint64 now = FlowControl::Now();
    // A window opens with the first join that comes 1000 ms or more after the last one opened.
    if (now - joinWindow >= 1000) {
        joinWindow = now;
        joinsInWindow = 0;
    }
    // With StormJoins at 20, the 21st join of a window is the first one held back. In the legacy
    // format every join goes to everyone at once.
    if (++joinsInWindow > StormJoins && !legacy)
        line.Joining = socket;
    return line;
}

void ChatRoom::Send(const Line &line)
{
    if (line.LogOnly)
        return;
    // The first leave posts one sendLeaves for the next turn of the event loop, and those that
    // follow add their bytes to it. If something else flushes them sooner, the posted call finds
    // nothing to send.
    if (line.Leave) {
        leaves += BytesOf(line);
        if (!leavesQueued) {
            leavesQueued = true;
            QMetaObject::invokeMethod(this, [this] { sendLeaves(); }, Qt::QueuedConnection);
        }
        return;
    }
    if (!line.Joining) {
        SendToAll(BytesOf(line));
        return;
    }
    // Its own number first: that is how a client learns it.
    const QByteArray bytes = BytesOf(line);
    line.Joining->SendText(bytes);
    unannounced.append({line.Joining, bytes});
    // A running timer is not restarted, so a steady stream of joins cannot keep putting the
    // announcement off.
    if (!announce.isActive())
        announce.start();
}

void ChatRoom::sendLeaves(const TCustomWinSocket *except)
{
    // Reset even when nothing waits, because SendToAll may have taken the leaves already;
    // otherwise the next leave would post no call.
    leavesQueued = false;
    if (leaves.isEmpty())
        return;
    sendToAllBut(std::exchange(leaves, {}), {}, except);
}

void ChatRoom::sendToAllBut(const QByteArray &bytes, const QByteArray &numbered, const TCustomWinSocket *except)
{
    const int count = connections->ActiveConnections();
    for (int i = 0; i < count; ++i)
        if (connections->Connections[i] != except)
            deliver(connections->Connections[i], bytes, numbered, count);
}

void ChatRoom::deliver(TCustomWinSocket *socket, const QByteArray &bytes, const QByteArray &numbered, int sharedBy)
{
    // An empty numbered means the piece has no numbered form, and everyone gets the plain one.
    const QByteArray &chosen = socket->NumberedLines && !numbered.isEmpty() ? numbered : bytes;
    // Both forms are kept, since SetNumbered may still be called while the connection is held;
    // Release chooses by the setting at that time.
    if (socket->HistoryPending)
        held[socket].append({bytes, numbered.isEmpty() ? bytes : numbered});
    else
        socket->SendText(chosen, sharedBy);
}

void ChatRoom::SetNumbered(TCustomWinSocket *socket)
{
    // Counted once however often it is asked for; Left takes it off again. AnyNumbered relies on
    // this count and on pending.
    if (!socket->NumberedLines)
        ++numbered;
    socket->NumberedLines = true;
}

void ChatRoom::Hold(TCustomWinSocket *socket)
{
    if (!socket->HistoryPending)
        ++pending;
    socket->HistoryPending = true;
}

void ChatRoom::Release(TCustomWinSocket *socket)
{
    if (!socket->HistoryPending)
        return;
    socket->HistoryPending = false;
    --pending;
    // Taking the entry out of the table leaves nothing to send twice, and the pieces go in the
    // order they were held.
    for (const auto &piece : held.take(socket))
        socket->SendText(socket->NumberedLines ? piece.second : piece.first);
}

void ChatRoom::announceJoins()
{
    // A newcomer may have the number of one that left, so the old leave must not come after its
    // join.
    sendLeaves();
    if (unannounced.isEmpty())
        return;
    const auto joins = std::exchange(unannounced, {});
    QByteArray all;
    for (const auto &join : joins)
        all += join.second;
    QHash<const TCustomWinSocket *, qsizetype> joining;
    for (qsizetype i = 0; i < joins.size(); ++i)
        joining.insert(joins.at(i).first, i);
    const int count = connections->ActiveConnections();
    for (int i = 0; i < count; ++i) {
        TCustomWinSocket *c = connections->Connections[i];
        const auto own = joining.constFind(c);
        if (own == joining.cend()) {
            // Those who are not newcomers all get the same piece, so it is passed as shared.
            deliver(c, all, {}, count);
            continue;
        }
        // Send has told a newcomer its own line already. Of joins A, B and C, B gets A and C here,
        // a piece made for it alone.
        QByteArray others;
        for (qsizetype j = 0; j < joins.size(); ++j)
            if (j != *own)
                others += joins.at(j).second;
        deliver(c, others, {}, 1);
    }
}

void ChatRoom::announceJoin(const TCustomWinSocket *socket)
{
    const auto found = std::find_if(unannounced.cbegin(), unannounced.cend(),
                                    [socket](const auto &join) { return join.first == socket; });
    if (found == unannounced.cend())
        return;
    sendLeaves();
    // Copied first, because erasing the entry makes found invalid. The timer may still fire
    // afterwards; announceJoins then does nothing if no join is left.
    const QByteArray bytes = found->second;
    unannounced.erase(found);
    sendToAllBut(bytes, {}, socket);
}

void ChatRoom::Greet(TCustomWinSocket *socket)
{
    if (legacy)
        return;
    QByteArray greeting;
    QList<quint32> present;
    const int count = connections->ActiveConnections();
    for (int i = 0; i < count; ++i) {
        // Joins still held back are listed too, so the newcomer may hear of such a connection
        // again when it is announced.
        const TCustomWinSocket *c = connections->Connections[i];
        present.append(c->Handle());
        const auto name = names.constFind(c);
        if (name != names.cend())
            greeting += Encode(RelayLine::Named(c->Handle(), *name));
    }
    greeting += Encode(RelayLine::Present(present));
    // Sent directly and not through deliver, so it goes out even while the connection is held for
    // its history.
    socket->SendText(greeting);
}

ChatRoom::Line ChatRoom::text(TCustomWinSocket *socket, const QString &text) const
{
    const quint32 handle = socket->Handle();
    // No control character reaches a terminal; the log shows what was sent.
    const QString shown = PrintableText(text);
    // The wire carries the number alone, while the log adds the name. The name is copied into the
    // line, so a later rename does not change who said it.
    Line line{RelayLine::Text(RelayLine::Number(handle), shown),
              RelayLine::Text(RelayLine::Who(handle, names.value(socket)), shown)};
    line.Keep = true;
    line.From = handle;
    line.Name = names.value(socket);
    line.Text = shown;
    return line;
}

ChatRoom::Member &ChatRoom::member(const TCustomWinSocket *socket, qint64 now)
{
    // The entry is made on first use. Read keeps the returned reference through its whole loop, so
    // nothing there may add or remove members.
    auto found = members.find(socket);
    if (found == members.end())
        found = members.insert(socket, Member{Pacing(RelayLimits::Get(), now), std::nullopt});
    return *found;
}

namespace {

// What queuing bytes for receivers connections costs in memory: small
// pieces are copied into every queue, larger ones shared.
qint64 memoryFor(qint64 bytes, int receivers)
{
    // For 5 receivers, a 100-byte piece that counts as small costs 5 * (PieceOverhead + 200); a
    // larger one costs its bytes once and 5 overheads.
    if (bytes <= TCustomWinSocket::SmallPiece)
        return receivers * (TCustomWinSocket::PieceOverhead + 2 * bytes);
    return bytes + receivers * TCustomWinSocket::PieceOverhead;
}

}

QList<ChatRoom::Line> ChatRoom::Read(TCustomWinSocket *socket)
{
    // The number is taken before the data is read.
    const quint32 handle = socket->Handle();
    const qint64 now = FlowControl::Now();
    Member &m = member(socket, now);
    if (legacy)
        return readLegacy(socket, m, now);

    FlowControl *flow = socket->Flow();
    const int receivers = std::max(1, connections->ActiveConnections());
    // Without flow control both limits are out of reach, and only the pace holds the sender back.
    const qint64 allowance = flow ? flow->Allowance(socket) : std::numeric_limits<qint64>::max();
    const qint64 memory = flow ? flow->MemoryLeft() : std::numeric_limits<qint64>::max();
    // New data is taken only when no earlier line waits, so a held sender's input does not pile up
    // here and the order is kept.
    if (!m.Waiting && !socket->Splitter.Waiting())
        socket->Splitter.Feed(socket->Decoder.ToWide(socket->ReceiveText()));
    // The others hear of it before they hear from it.
    if (!unannounced.isEmpty())
        announceJoin(socket);

    QList<Line> lines;
    qint64 produced = 0;
    for (;;) {
        if (!m.Waiting) {
            QString next;
            if (!socket->Splitter.Next(next))
                break;
            // The line stays in Waiting until it is accepted, so leaving the loop below loses
            // nothing: the next Read tries the same line first.
            m.Waiting = std::move(next);
        }
        std::optional<qint64> after;
        bool afterValid = false;
        const bool catchUp = HistoryLine::ParseCatchUp(*m.Waiting, after, afterValid);
        if (catchUp) {
            // Each answer may be long: paced as renames are.
            if (!m.Pace.MayRename(now)) {
                socket->HoldFor(m.Pace.RenameWait());
                break;
            }
            m.Waiting.reset();
            Line line;
            if (afterValid) {
                m.Pace.Renamed();
                line.CatchUp = true;
                line.After = after;
                line.Only = socket;
            } else {
                line = {RelayLine::Error(QStringLiteral("/posle traži broj poruke (npr. /posle 120) ili ništa")),
                        QString(), socket};
            }
            lines.append(std::move(line));
            continue;
        }
        QString name;
        const bool command = NameCommand(*m.Waiting, name);
        const QString error = command ? CheckName(name) : QString();
        // A command with a bad name is no rename: it is paced as an ordinary line and answered
        // with the error.
        const bool rename = command && error.isEmpty();
        // The rules let no control through; the relay's own guard all the same.
        if (rename)
            name = PrintableText(name);
        if (!(rename ? m.Pace.MayRename(now) : m.Pace.MayTakeLine(now))) {
            socket->HoldFor(rename ? m.Pace.RenameWait() : m.Pace.LineWait());
            break;
        }
        Line line;
        if (!error.isEmpty())
            line = {RelayLine::Error(error), QString(), socket};
        else if (rename) {
            line = {RelayLine::Named(handle, name), RelayLine::Named(handle, name)};
            // The name a connection first gives itself (every client window
            // gives one each time it connects) is told, not kept: its lines
            // carry it. A change of name is kept.
            const auto before = names.constFind(socket);
            // names still has the old name here. "/ime Ana" as the first name is not kept, "/ime
            // Iva" after it is, and a second "/ime Iva" is not.
            line.Keep = before != names.cend() && *before != name;
            line.Rename = true;
            line.From = handle;
            line.Name = line.Text = name;
        }
        else
            line = text(socket, *m.Waiting);
        // Encoded now because the limits count bytes; BytesOf reuses the result when the line is
        // sent.
        line.Bytes = Encode(line.Wire);
        const qint64 size = line.Bytes.size();
        if (!line.Only) {
            // The allowance counts a line once, the memory counts it for all receivers. With 300
            // bytes produced and an allowance of 450, a line of 200 has to wait.
            const bool fits = produced + size <= allowance && memoryFor(produced + size, receivers) <= memory;
            // With nothing backed up one line always goes, however long.
            if (!fits && !(produced == 0 && flow && !flow->InBacklog())) {
                if (flow)
                    flow->Hold(socket);
                break;
            }
            produced += size;
        }
        m.Waiting.reset();
        // The pace is charged for what the line costs the room: 50 bytes to 4 connections count as
        // 200, an answer to the sender alone as 50.
        m.Pace.TookLine(line.Only ? size : size * receivers);
        if (rename) {
            m.Pace.Renamed();
            // Set only once the line is accepted, so a rename that is held leaves the old name in
            // force, and lines later in this loop carry the new one.
            names.insert(socket, name);
        }
        lines.append(std::move(line));
    }
    if (flow)
        flow->Produced(socket, produced);
    return lines;
}

QList<ChatRoom::Line> ChatRoom::readLegacy(TCustomWinSocket *socket, Member &m, qint64 now)
{
    QList<Line> lines;
    if (!m.Pace.MayTakeLine(now)) {
        socket->HoldFor(m.Pace.LineWait());
        return lines;
    }
    FlowControl *flow = socket->Flow();
    const int receivers = std::max(1, connections->ActiveConnections());
    const QString number = RelayLine::Number(socket->Handle());
    qint64 most = TCustomWinSocket::ReadPiece;
    if (flow) {
        // The limit is for the whole line, so room for what surrounds the text comes off first: an
        // allowance of 100 and a number of 3 digits leave 95.
        most = std::min(most, flow->Allowance(socket) - number.size() - 2);
        most = std::min(most, (flow->MemoryLeft() - receivers * TCustomWinSocket::PieceOverhead));
        if (most <= 0 && flow->InBacklog()) {
            flow->Hold(socket);
            return lines;
        }
        // Outside a backlog at least one byte is read even if nothing fits, so the connection
        // cannot get stuck.
        most = std::max<qint64>(most, 1);
    }
    // Bytes that complete no character yet wait for the next read.
    const QString received = socket->Decoder.ToWide(socket->ReceiveText(most));
    if (received.isEmpty())
        return lines;
    // There are no line ends to split at, so whatever one read gave becomes one line, commands
    // included.
    Line line{RelayLine::Text(number, received), RelayLine::Text(number, received)};
    line.Bytes = Encode(line.Wire);
    m.Pace.TookLine(line.Bytes.size() * receivers);
    if (flow)
        flow->Produced(socket, line.Bytes.size());
    lines.append(std::move(line));
    return lines;
}

QList<ChatRoom::Line> ChatRoom::Left(TCustomWinSocket *socket)
{
    QList<Line> lines;
    const quint32 handle = socket->Handle();
    if (!legacy) {
        // The splitter's rest was decoded before the bytes the decoder still holds, so it comes
        // first. This has to run before the name is removed below, since text looks it up.
        const QString rest = socket->Splitter.Finish() + socket->Decoder.Finish();
        if (!rest.isEmpty())
            lines.append(text(socket, rest));
    }
    Line left{RelayLine::Disconnected(handle), QStringLiteral("dekonekcija: ") + RelayLine::Who(handle, names.value(socket))};
    const auto join = std::find_if(unannounced.cbegin(), unannounced.cend(),
                                   [socket](const auto &j) { return j.first == socket; });
    if (join != unannounced.cend()) {
        unannounced.erase(join);
        left.LogOnly = true;
    }
    // A legacy leave is not gathered with others; Send passes it to everyone at once.
    left.Leave = !legacy;
    lines.append(left);
    // Removed only after the lines above have used the name. A later socket could get the same
    // address and would otherwise inherit these entries.
    names.remove(socket);
    members.remove(socket);
    held.remove(socket);
    // Leaving without Release must still lower the count, or AnyNumbered would stay true for a
    // connection that is gone.
    if (socket->HistoryPending) {
        socket->HistoryPending = false;
        --pending;
    }
    if (socket->NumberedLines) {
        socket->NumberedLines = false;
        --numbered;
    }
    return lines;
}

QByteArray ChatRoom::Encode(const QString &wire) const
{
    QByteArray bytes = CodePage::ToAnsi(wire);
    if (!legacy)
        bytes += RelayLine::End;
    return bytes;
}

QByteArray ChatRoom::BytesOf(const Line &line) const
{
    return line.Bytes.isEmpty() ? Encode(line.Wire) : line.Bytes;
}

void ChatRoom::Answer(const Line &line)
{
    // Leaves that happened earlier have to reach the connection before its answer does.
    sendLeaves();
    if (line.Only)
        deliver(line.Only, BytesOf(line), {}, 1);
}

void ChatRoom::SendToAll(QByteArray bytes, const QByteArray &numbered)
{
    if (bytes.isEmpty())
        return sendLeaves();
    QByteArray all = numbered;
    if (!leaves.isEmpty()) {
        // Leaves are added only to a numbered form that exists. Added to an empty one, they would
        // make it look real, and deliver would send the leaves without the line. This copy also
        // has to come before the exchange below empties them.
        if (!all.isEmpty())
            all.prepend(leaves);
        bytes.prepend(std::exchange(leaves, {}));
    }
    sendToAllBut(bytes, all, nullptr);
}
