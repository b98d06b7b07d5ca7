#include "PassphraseGate.h"

#include "ChatCommand.h"
#include "ChatRoom.h"
#include "FlowControl.h"
#include "RelayLine.h"
#include "TCustomWinSocket.h"

#include <QCryptographicHash>

namespace {

constexpr int SweepMs = 5000;

// Equal-length digests, compared without stopping at the first difference.
bool sameDigest(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char differ = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return differ == 0;
}

QString who(const TCustomWinSocket *socket)
{
    return RelayLine::Number(socket->Handle());
}

}

PassphraseGate::PassphraseGate(const QByteArray &digest, const RelayLimits &limits, const ChatRoom *room,
                               QObject *parent)
    : QObject(parent), digest(digest), limits(limits), room(room)
{
    sweeper.setInterval(SweepMs);
    connect(&sweeper, &QTimer::timeout, this, &PassphraseGate::sweep);
}

QByteArray PassphraseGate::Digest(const QByteArray &passphrase)
{
    return QCryptographicHash::hash(passphrase, QCryptographicHash::Sha256);
}

void PassphraseGate::Arrived(TCustomWinSocket *socket, const QHostAddress &from)
{
    outside.insert(socket, Waiter{from, Pacing(limits, FlowControl::Now()), QDeadlineTimer(SilentMs), {}, false, {}});
    emit Logged(tr("konekcija %1 čeka lozinku").arg(who(socket)));
    answer(socket, RelayLine::Error(ChatCommand::PassphraseNeeded()));
    if (!sweeper.isActive())
        sweeper.start();
}

void PassphraseGate::Left(TCustomWinSocket *socket)
{
    if (outside.remove(socket))
        emit Logged(tr("konekcija %1 otišla bez lozinke").arg(who(socket)));
}

void PassphraseGate::Read(TCustomWinSocket *socket)
{
    const auto found = outside.find(socket);
    if (found == outside.end())
        return;
    if (found->Holding) {
        // Nothing more of it is read until its try has been judged.
        if (!found->Judged.hasExpired()) {
            socket->HoldFor(found->Judged.remainingTime() + 1);
            return;
        }
        judge(socket, *found);
        if (!outside.contains(socket))
            return;
    }
    take(socket, *found);
}

void PassphraseGate::take(TCustomWinSocket *socket, Waiter &waiter)
{
    if (room->Legacy())
        return takeLegacy(socket, waiter);
    socket->ReadLines();
    QString line;
    for (;;) {
        // Outside too, a connection says no more than its pace lets it.
        if (!waiter.Pace.MayTakeLine(FlowControl::Now())) {
            socket->HoldFor(waiter.Pace.LineWait());
            return;
        }
        LineSplitter::Piece piece;
        if (!socket->NextLine(line, piece))
            return;
        waiter.Pace.TookLine(line.size());
        // A line too long to wait for its end is no try, nor is its rest.
        if (piece.Continues)
            continue;
        if (piece.Cut) {
            socket->DropRestOfLine();
            const QStringView word = ChatCommand::Word(line);
            if (!word.isEmpty())
                answer(socket, RelayLine::Error(ChatCommand::TooLong(word, line.size())));
            continue;
        }
        QString given;
        // Anything else it says is heard by nobody.
        if (ChatCommand::ParsePassphrase(line, given) && !attempt(socket, waiter, given))
            return;
    }
}

void PassphraseGate::takeLegacy(TCustomWinSocket *socket, Waiter &waiter)
{
    // The old format has no lines: each read is one message.
    if (!waiter.Pace.MayTakeLine(FlowControl::Now())) {
        socket->HoldFor(waiter.Pace.LineWait());
        return;
    }
    QString text = socket->ReadText(TCustomWinSocket::ReadPiece);
    waiter.Pace.TookLine(text.size());
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    QString given;
    if (ChatCommand::ParsePassphrase(text, given))
        attempt(socket, waiter, given);
}

bool PassphraseGate::attempt(TCustomWinSocket *socket, Waiter &waiter, const QString &given)
{
    waiter.Silent = QDeadlineTimer(SilentMs);
    waiter.Held = Digest(given.toUtf8());
    if (wrongFrom(waiter.From) < FreeTries) {
        judge(socket, waiter);
        return outside.contains(socket);
    }
    // Guessing gets slow: the try waits, and so does all the connection says.
    waiter.Holding = true;
    waiter.Judged = QDeadlineTimer(SlowTryMs, Qt::PreciseTimer);
    socket->HoldFor(SlowTryMs);
    const auto due = [this, socket](const auto &self) -> void {
        const auto found = outside.find(socket);
        if (found == outside.end() || !found->Holding)
            return;
        if (!found->Judged.hasExpired()) {
            QTimer::singleShot(found->Judged.remainingTime() + 1, Qt::PreciseTimer, socket, [self] { self(self); });
            return;
        }
        judge(socket, *found);
        const auto still = outside.find(socket);
        if (still != outside.end())
            take(socket, *still);
    };
    QTimer::singleShot(SlowTryMs, Qt::PreciseTimer, socket, [due] { due(due); });
    return false;
}

void PassphraseGate::judge(TCustomWinSocket *socket, Waiter &waiter)
{
    waiter.Holding = false;
    const bool right = sameDigest(waiter.Held, digest);
    waiter.Held.clear();
    if (right) {
        tries.remove(waiter.From);
        outside.remove(socket);
        emit Logged(tr("konekcija %1: lozinka prihvaćena").arg(who(socket)));
        emit Admitted(socket);
        return;
    }
    failed(waiter.From);
    emit Logged(tr("konekcija %1: pogrešna lozinka").arg(who(socket)));
    answer(socket, RelayLine::Error(ChatCommand::PassphraseWrong()));
}

void PassphraseGate::answer(TCustomWinSocket *socket, const QString &text)
{
    socket->SendText(room->Encode(text));
}

int PassphraseGate::wrongFrom(const QHostAddress &from)
{
    const auto found = tries.constFind(from);
    if (found == tries.cend() || FlowControl::Now() - found->Last >= ForgetMs)
        return 0;
    return found->Wrong;
}

void PassphraseGate::failed(const QHostAddress &from)
{
    const qint64 now = FlowControl::Now();
    if (!tries.contains(from) && tries.size() >= MostAddresses) {
        sweep();
        // Still full: the address that failed longest ago goes.
        if (tries.size() >= MostAddresses) {
            auto oldest = tries.begin();
            for (auto i = tries.begin(); i != tries.end(); ++i)
                if (i->Last < oldest->Last)
                    oldest = i;
            tries.erase(oldest);
        }
    }
    Tries &t = tries[from];
    if (now - t.Last >= ForgetMs)
        t.Wrong = 0;
    ++t.Wrong;
    t.Last = now;
    if (!sweeper.isActive())
        sweeper.start();
}

void PassphraseGate::sweep()
{
    const qint64 now = FlowControl::Now();
    for (auto i = tries.begin(); i != tries.end();)
        i = now - i->Last >= ForgetMs ? tries.erase(i) : std::next(i);
    for (auto i = outside.begin(); i != outside.end(); ++i) {
        if (!i->Holding && i->Silent.hasExpired()) {
            // Once: it goes through Left when it has ended.
            i->Silent = QDeadlineTimer(QDeadlineTimer::Forever);
            emit Logged(tr("konekcija %1 puštena: lozinka nije stigla za %2 s")
                            .arg(who(i.key())).arg(SilentMs / 1000));
            i.key()->Drop();
        }
    }
    if (outside.isEmpty() && tries.isEmpty())
        sweeper.stop();
}
