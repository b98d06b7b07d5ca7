#include "core/room/ChatRoom.h"

#include "protocol/ChatCommand.h"
#include "protocol/ChatName.h"
#include "protocol/CodePage.h"
#include "protocol/HistoryLine.h"
#include "protocol/PrintableText.h"
#include "protocol/RelayLine.h"
#include "core/base/RelayLimits.h"
#include "core/room/RoomCommand.h"

#include <QStringList>

#include <algorithm>

ChatRoom::ChatRoom(Clock now, bool legacy, const CodePage::Encoding &encoding, const RelayLimits &limits,
                   QObject *parent)
    : QObject(parent), now(now), legacy(legacy), encoding(encoding), limits(limits)
{
    announce.setSingleShot(true);
    announce.setInterval(StormFlushMs);
    connect(&announce, &QTimer::timeout, this, &ChatRoom::announceJoins);
}

QString ChatRoom::CheckName(QString &name)
{
    return ChatName::Check(name);
}

ChatRoom::Line ChatRoom::Joined(RoomPeer *peer)
{
    // Its number may be that of one that just left: the others hear of the
    // leave first, and it not at all.
    present.append(peer);
    sendLeaves(peer);
    const QString text = RelayLine::Connected(peer->Handle());
    Line line{Line::Kind::Notice, text, text, peer};
    // A stream of connections that come and go (a script reconnecting
    // as fast as it can) would cost everyone two notices each: while joins
    // storm, the others hear of a newcomer a little later, once it is
    // still there, and of one that left by then not at all.
    const qint64 at = now();
    if (at - joinWindow >= 1000) {
        joinWindow = at;
        joinsInWindow = 0;
    }
    if (++joinsInWindow > StormJoins && !legacy)
        line.Type = Line::Kind::StormJoin;
    return line;
}

void ChatRoom::Deliver(const QList<Line> &lines)
{
    QByteArray all, numbered;
    const auto flush = [&] {
        if (!all.isEmpty())
            SendToAll(std::exchange(all, {}), std::exchange(numbered, {}));
    };
    using Kind = Line::Kind;
    for (const Line &line : lines) {
        switch (line.Type) {
        case Kind::Notice:
        case Kind::Named:
        case Kind::Said:
        case Kind::Renamed:
            all += BytesOf(line);
            // Built only when somebody reads numbers: most peers take the
            // line as is.
            if (AnyNumbered())
                numbered += line.Numbered.isEmpty() ? BytesOf(line) : line.Numbered;
            break;
        case Kind::Answer:
            flush();
            sendLeaves();
            deliver(line.Peer, BytesOf(line), {}, 1);
            break;
        case Kind::Private:
            flush();
            sendPrivately(line);
            break;
        case Kind::StormJoin:
            flush();
            stormJoin(line);
            break;
        case Kind::Leave:
            flush();
            leaves += BytesOf(line);
            leavesPass.Ask();
            break;
        case Kind::UnseenLeave:
        case Kind::CatchUp:
            break;
        }
    }
    if (!all.isEmpty())
        return flush();
    // The leaves that wait go before whatever comes next, but on their own
    // pass when a leave or a join was all there was.
    const bool ownPass = !lines.isEmpty()
        && (lines.constLast().Type == Kind::Leave || lines.constLast().Type == Kind::UnseenLeave
            || lines.constLast().Type == Kind::StormJoin);
    if (!ownPass)
        sendLeaves();
}

void ChatRoom::stormJoin(const Line &line)
{
    // Its own number first: that is how a client learns it.
    const QByteArray bytes = BytesOf(line);
    line.Peer->SendText(bytes);
    unannounced.append({line.Peer, bytes});
    if (!announce.isActive())
        announce.start();
}

void ChatRoom::sendPrivately(const Line &line)
{
    sendLeaves();
    const QByteArray bytes = BytesOf(line);
    if (present.contains(line.Peer))
        deliver(line.Peer, bytes, {}, 1);
    // To oneself, once.
    if (line.To != line.Peer && present.contains(line.To))
        deliver(line.To, bytes, {}, 1);
}

RoomPeer *ChatRoom::Named(const QString &name) const
{
    if (RoomPeer *peer = byFolded.value(ChatName::FoldedKey(name)))
        return peer;
    return bySkeleton.value(ChatName::SkeletonKey(name));
}

void ChatRoom::setName(RoomPeer *peer, const QString &name)
{
    forgetName(peer);
    names.insert(peer, name);
    byFolded.insert(ChatName::FoldedKey(name), peer);
    bySkeleton.insert(ChatName::SkeletonKey(name), peer);
}

void ChatRoom::forgetName(const RoomPeer *peer)
{
    const auto name = names.constFind(peer);
    if (name == names.cend())
        return;
    const QString folded = ChatName::FoldedKey(*name), skeleton = ChatName::SkeletonKey(*name);
    if (byFolded.value(folded) == peer)
        byFolded.remove(folded);
    if (bySkeleton.value(skeleton) == peer)
        bySkeleton.remove(skeleton);
    names.remove(peer);
}

ChatRoom::Line ChatRoom::privately(RoomPeer *peer, QStringView rest) const
{
    const auto error = [peer](const QString &text) { return Line{Line::Kind::Answer, RelayLine::Error(text), QString(), peer}; };
    if (rest.isEmpty())
        return error(QStringLiteral("kome? (primer: %1)")
                         .arg(ChatCommand::Private(QStringLiteral("Ana"), QStringLiteral("zdravo"))));
    RoomPeer *to = nullptr;
    qsizetype end = 0;
    const qsizetype quoteEnd = rest.startsWith(u'"') ? rest.indexOf(u'"', 1) : -1;
    if (quoteEnd > 0) {
        // Quoted, the name is what the quotes hold, whatever it starts with.
        RoomPeer *found = Named(rest.mid(1, quoteEnd - 1).trimmed().toString());
        if (found && present.contains(found)) {
            to = found;
            end = quoteEnd + 1;
        }
    } else {
        // Names have spaces: a name present that the line starts with,
        // followed by a space or nothing; when names present start it in
        // more than one way ("Ana" and "Ana vidimo"), the line is not
        // guessed at. No name is longer than NameLength characters, each
        // at most two UTF-16 units.
        QList<RoomPeer *> found;
        QList<qsizetype> ends;
        const qsizetype longest = std::min<qsizetype>(rest.size(), 2 * NameLength);
        for (qsizetype i = longest; i > 0; --i) {
            if (i < rest.size() && !rest.at(i).isSpace())
                continue;
            RoomPeer *named = Named(rest.left(i).trimmed().toString());
            if (named && present.contains(named) && !found.contains(named)) {
                found.append(named);
                ends.append(i);
            }
        }
        // A name that the line is all of leaves no text for it: the others
        // are meant.
        if (found.size() > 1) {
            for (qsizetype i = found.size() - 1; i >= 0; --i) {
                if (rest.mid(ends.at(i)).trimmed().isEmpty()) {
                    found.removeAt(i);
                    ends.removeAt(i);
                }
            }
        }
        if (found.size() > 1) {
            QStringList which;
            for (const RoomPeer *p : std::as_const(found))
                which.append(QStringLiteral("„%1“").arg(names.value(p)));
            return error(QStringLiteral("ime nije jasno, prisutni su %1; stavite ime pod navodnike (primer: %2)")
                             .arg(which.join(QStringLiteral(", ")),
                                  ChatCommand::Private(QStringLiteral("\"%1\"").arg(names.value(found.constLast())),
                                                       QStringLiteral("zdravo"))));
        }
        if (!found.isEmpty()) {
            to = found.constFirst();
            end = ends.constFirst();
        }
    }
    // Or a connection number, for a peer with no name.
    const qsizetype space = rest.indexOf(u' ');
    const QStringView first = space < 0 ? rest : rest.left(space);
    quint32 number = 0;
    if (!to && quoteEnd < 0 && RelayLine::ParseNumber(first, number)) {
        for (RoomPeer *p : present)
            if (p->Handle() == number)
                to = p;
        end = first.size();
    }
    const QStringView asked = quoteEnd > 0 ? rest.mid(1, quoteEnd - 1).trimmed() : first;
    if (!to)
        return error(QStringLiteral("niko od prisutnih se ne zove „%1“")
                         .arg(PrintableText(asked.left(2 * NameLength).toString())));
    const QString text = PrintableText(rest.mid(end).trimmed().toString());
    const QString toName = names.value(to);
    if (text.isEmpty())
        return error(QStringLiteral("poruka za „%1“ je prazna")
                         .arg(toName.isEmpty() ? RelayLine::Number(to->Handle()) : toName));
    Line line{Line::Kind::Private, RelayLine::Private(peer->Handle(), to->Handle(), text),
              RelayLine::PrivateNote(RelayLine::Who(peer->Handle(), names.value(peer)),
                                     RelayLine::Who(to->Handle(), toName)),
              peer};
    line.To = to;
    line.From = peer->Handle();
    return line;
}

void ChatRoom::sendLeaves(const RoomPeer *except)
{
    leavesPass.Cancel();
    if (leaves.isEmpty())
        return;
    sendToAllBut(std::exchange(leaves, {}), {}, except);
}

void ChatRoom::sendToAllBut(const QByteArray &bytes, const QByteArray &numbered, const RoomPeer *except)
{
    const int count = int(present.size());
    for (RoomPeer *p : std::as_const(present))
        if (p != except)
            deliver(p, bytes, numbered, count);
}

void ChatRoom::deliver(RoomPeer *peer, const QByteArray &bytes, const QByteArray &numbered, int sharedBy)
{
    const QByteArray &chosen = peer->NumberedLines && !numbered.isEmpty() ? numbered : bytes;
    if (peer->HistoryPending) {
        held[peer].append({bytes, numbered.isEmpty() ? bytes : numbered});
        heldBytes[peer] += chosen.size();
    } else
        peer->SendText(chosen, sharedBy);
}

void ChatRoom::SetNumbered(RoomPeer *peer)
{
    if (!peer->NumberedLines)
        ++numbered;
    peer->NumberedLines = true;
}

void ChatRoom::Hold(RoomPeer *peer)
{
    if (!peer->HistoryPending)
        ++pending;
    peer->HistoryPending = true;
}

void ChatRoom::Release(RoomPeer *peer)
{
    if (!peer->HistoryPending)
        return;
    peer->HistoryPending = false;
    --pending;
    heldBytes.remove(peer);
    for (const auto &piece : held.take(peer))
        peer->SendText(peer->NumberedLines ? piece.second : piece.first);
}

void ChatRoom::announceJoins()
{
    sendLeaves();
    if (unannounced.isEmpty())
        return;
    const auto joins = std::exchange(unannounced, {});
    QByteArray all;
    for (const auto &join : joins)
        all += join.second;
    QHash<const RoomPeer *, qsizetype> joining;
    for (qsizetype i = 0; i < joins.size(); ++i)
        joining.insert(joins.at(i).first, i);
    const int count = int(present.size());
    for (RoomPeer *c : std::as_const(present)) {
        const auto own = joining.constFind(c);
        if (own == joining.cend()) {
            deliver(c, all, {}, count);
            continue;
        }
        QByteArray others;
        for (qsizetype j = 0; j < joins.size(); ++j)
            if (j != *own)
                others += joins.at(j).second;
        deliver(c, others, {}, 1);
    }
}

void ChatRoom::announceJoin(const RoomPeer *peer)
{
    const auto found = std::find_if(unannounced.cbegin(), unannounced.cend(),
                                    [peer](const auto &join) { return join.first == peer; });
    if (found == unannounced.cend())
        return;
    sendLeaves();
    const QByteArray bytes = found->second;
    unannounced.erase(found);
    sendToAllBut(bytes, {}, peer);
}

void ChatRoom::Greet(RoomPeer *peer)
{
    if (legacy)
        return;
    QByteArray greeting;
    QList<quint32> numbers;
    for (const RoomPeer *c : std::as_const(present)) {
        numbers.append(c->Handle());
        const auto name = names.constFind(c);
        if (name != names.cend())
            greeting += Encode(RelayLine::Named(c->Handle(), *name));
    }
    greeting += Encode(RelayLine::Present(numbers));
    peer->SendText(greeting);
}

ChatRoom::Line ChatRoom::text(RoomPeer *peer, const QString &text) const
{
    const quint32 handle = peer->Handle();
    // No control character reaches a terminal; the log shows what was sent.
    const QString shown = PrintableText(text);
    Line line{Line::Kind::Said, RelayLine::Text(RelayLine::Number(handle), shown),
              RelayLine::Text(RelayLine::Who(handle, names.value(peer)), shown), peer};
    line.From = handle;
    line.Name = names.value(peer);
    line.Text = shown;
    return line;
}

namespace {

// What queuing bytes for receivers connections costs in memory: small
// pieces are copied into every queue, larger ones shared.
qint64 memoryFor(qint64 bytes, int receivers)
{
    if (bytes <= RoomPeer::SmallPiece)
        return receivers * (RoomPeer::PieceOverhead + 2 * bytes);
    return bytes + receivers * RoomPeer::PieceOverhead;
}

}

ChatRoom::Order ChatRoom::catchUp(RoomPeer *peer, const QString &line) const
{
    std::optional<qint64> after;
    bool valid = false;
    HistoryLine::ParseCatchUp(line, after, valid);
    // Its answer may be long: paced as renames are, whatever it asked.
    if (!valid)
        return {Line{Line::Kind::Answer,
                     RelayLine::Error(QStringLiteral("%1 traži broj poruke (npr. %2) ili ništa")
                                          .arg(HistoryLine::CatchUp(), HistoryLine::CatchUp(120))),
                     QString(), peer},
                false, true};
    Line asked{Line::Kind::CatchUp, QString(), QString(), peer};
    asked.After = after;
    return {asked, false, true};
}

ChatRoom::Order ChatRoom::privateLine(RoomPeer *peer, const QString &line) const
{
    QStringView rest;
    ChatCommand::ParsePrivate(line, rest);
    return {privately(peer, rest), false, false};
}

ChatRoom::Order ChatRoom::rename(RoomPeer *peer, const QString &line) const
{
    QString name;
    ChatCommand::ParseRename(line, name);
    QString error = CheckName(name);
    // A name is its connection's while it is here.
    if (error.isEmpty()) {
        const RoomPeer *holder = Named(PrintableText(name));
        if (holder && holder != peer)
            error = ChatName::Taken(PrintableText(name));
    }
    // A refused name costs a line, not a rename.
    if (!error.isEmpty())
        return {Line{Line::Kind::Answer, RelayLine::Error(error), QString(), peer}, true, false};
    // The rules let no control through; the relay's own guard all the same.
    name = PrintableText(name);
    const quint32 handle = peer->Handle();
    // The name a connection first gives itself is told, not kept; a change
    // of name is kept.
    const auto before = names.constFind(peer);
    const bool changed = before != names.cend() && *before != name;
    Line named{changed ? Line::Kind::Renamed : Line::Kind::Named, RelayLine::Named(handle, name),
               RelayLine::Named(handle, name), peer};
    named.From = handle;
    named.Name = named.Text = name;
    return {named, false, false};
}

ChatRoom::Order ChatRoom::passphrase(RoomPeer *peer, const QString &) const
{
    // A passphrase typed where none is asked for is nobody else's to read.
    return {Line{Line::Kind::Answer, RelayLine::Error(ChatCommand::PassphraseNotNeeded()), QString(), peer}, false,
            false};
}

qint64 ChatRoom::ReadBegins(RoomPeer *peer)
{
    // The others hear of it before they hear from it.
    if (!unannounced.isEmpty())
        announceJoin(peer);
    return 0;
}

LineSink::Answer ChatRoom::Take(RoomPeer *peer, const QString &said, LineSplitter::Piece piece, Pacing &pace,
                                LineSink::Budget &budget, QList<Line> &made)
{
    using Answer = LineSink::Answer;
    const qint64 now = this->now();
    const int receivers = std::max(1, int(present.size()));
    // The rest of a long line is text, whatever it starts with; a command
    // is carried out whole or not at all, so one too long to wait for its
    // end is refused, and its rest dropped unread.
    const bool whole = !piece.Cut && !piece.Continues;
    const QStringView word = piece.Continues ? QStringView() : ChatCommand::Word(said);
    if (piece.Cut && !word.isEmpty()) {
        if (!pace.MayTakeLine(now))
            return Answer::Wait(pace.LineWait());
        Line line{Line::Kind::Answer, RelayLine::Error(ChatCommand::TooLong(word, said.size())), QString(), peer};
        line.Bytes = Encode(line.Wire);
        Answer taken = Answer::Took(line.Bytes.size());
        taken.DropRest = true;
        made.append(std::move(line));
        return taken;
    }
    const RoomCommand *command = whole ? RoomCommand::Find(word) : nullptr;
    Order order = command ? (this->*command->Handle)(peer, said) : Order{text(peer, said), false, false};
    Line &line = order.Made;
    const bool asRename = command && command->Paced == RoomCommand::Pace::Rename && !order.Refused;
    if (!(asRename ? pace.MayRename(now) : pace.MayTakeLine(now)))
        return Answer::Wait(asRename ? pace.RenameWait() : pace.LineWait());
    const bool answer = line.Type == Line::Kind::Answer;
    const bool catchUp = line.Type == Line::Kind::CatchUp;
    qint64 size = 0;
    if (!catchUp) {
        line.Bytes = Encode(line.Wire);
        size = line.Bytes.size();
    }
    // A private line is held to the budget as one to everyone: it is never
    // more, and a flood of them at one peer waits as any other.
    if (!answer && !catchUp) {
        const qint64 produced = budget.Produced;
        const bool fits = produced + size <= budget.Allowance && memoryFor(produced + size, receivers) <= budget.Memory;
        // With nothing backed up one line always goes, however long.
        if (!fits && !(produced == 0 && !budget.InBacklog()))
            return Answer::NoRoom();
        budget.Produced += size;
    }
    Answer taken;
    taken.Charged = !order.Free;
    taken.Cost = answer ? size : line.Type == Line::Kind::Private ? 2 * size : size * receivers;
    taken.Rename = asRename && !answer;
    if (line.Type == Line::Kind::Named || line.Type == Line::Kind::Renamed)
        setName(peer, line.Name);
    made.append(std::move(line));
    return taken;
}

LineSink::Answer ChatRoom::TextRoom(RoomPeer *peer, Pacing &pace, const LineSink::Budget &budget, qint64 &most) const
{
    if (!pace.MayTakeLine(now()))
        return LineSink::Answer::Wait(pace.LineWait());
    const int receivers = std::max(1, int(present.size()));
    most = budget.Allowance - RelayLine::Number(peer->Handle()).size() - 2;
    most = std::min(most, budget.Memory - receivers * RoomPeer::PieceOverhead);
    if (most <= 0 && budget.InBacklog())
        return LineSink::Answer::NoRoom();
    most = std::max<qint64>(most, 1);
    return {};
}

LineSink::Answer ChatRoom::TakeText(RoomPeer *peer, const QString &received, LineSink::Budget &budget,
                                    QList<Line> &made)
{
    const int receivers = std::max(1, int(present.size()));
    const QString number = RelayLine::Number(peer->Handle());
    // Nothing of the old format is kept: its relay keeps no file.
    Line line{Line::Kind::Notice, RelayLine::Text(number, received), RelayLine::Text(number, received), peer};
    line.Bytes = Encode(line.Wire);
    budget.Produced += line.Bytes.size();
    const LineSink::Answer taken = LineSink::Answer::Took(line.Bytes.size() * receivers);
    made.append(std::move(line));
    return taken;
}

QList<ChatRoom::Line> ChatRoom::Left(RoomPeer *peer, const QString &unfinished)
{
    // Its last words go to the others only.
    present.removeOne(peer);
    QList<Line> lines;
    const quint32 handle = peer->Handle();
    if (!legacy) {
        // Nor is a command it did not finish.
        if (!unfinished.isEmpty() && ChatCommand::Word(unfinished).isEmpty())
            lines.append(text(peer, unfinished));
    }
    Line left{legacy ? Line::Kind::Notice : Line::Kind::Leave, RelayLine::Disconnected(handle),
              RelayLine::Disconnected(handle, names.value(peer)), peer};
    const auto join = std::find_if(unannounced.cbegin(), unannounced.cend(),
                                   [peer](const auto &j) { return j.first == peer; });
    if (join != unannounced.cend()) {
        unannounced.erase(join);
        left.Type = Line::Kind::UnseenLeave;
    }
    lines.append(left);
    forgetName(peer);
    held.remove(peer);
    heldBytes.remove(peer);
    if (peer->HistoryPending) {
        peer->HistoryPending = false;
        --pending;
    }
    if (peer->NumberedLines) {
        peer->NumberedLines = false;
        --numbered;
    }
    return lines;
}

QByteArray ChatRoom::Encode(const QString &wire) const
{
    // The old format's one encoding; else UTF-8, which each connection
    // that reads its code page converts once for all of them.
    if (legacy)
        return encoding.ToAnsi(wire, CodePage::Lacking::AsConverted);
    return wire.toUtf8() + RelayLine::End;
}

QByteArray ChatRoom::BytesOf(const Line &line) const
{
    return line.Bytes.isEmpty() ? Encode(line.Wire) : line.Bytes;
}

void ChatRoom::SendToAll(QByteArray bytes, const QByteArray &numbered)
{
    if (bytes.isEmpty())
        return sendLeaves();
    QByteArray all = numbered;
    if (!leaves.isEmpty()) {
        if (!all.isEmpty())
            all.prepend(leaves);
        bytes.prepend(std::exchange(leaves, {}));
    }
    sendToAllBut(bytes, all, nullptr);
}
