/*
 * Holds each new connection outside the room until it gives a passphrase whose digest matches.
 * Arrived files a Waiter in outside. Push or PushText then paces the input and passes passphrase
 * tries to attempt, where delay counts the try and sets its wait. judge compares at once, or later
 * from a timer or ReadBegins, whichever comes first after the deadline. A right try leaves outside
 * before Admitted is emitted; a wrong one stays and may try again. The two ledgers and the room
 * level are shared by all connections, and sweep ages the ledgers and drops silent connections.
 */
#include "core/room/PassphraseGate.h"

#include "core/base/PlainAddress.h"
#include "protocol/ChatCommand.h"
#include "core/room/ChatRoom.h"
#include "core/base/SteadyClock.h"
#include "protocol/RelayLine.h"
#include "core/base/RoomPeer.h"

#include <QCryptographicHash>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

// Silence is noticed only on a sweep, so a connection is let go up to about 5 s after its SilentMs
// ran out.
constexpr int SweepMs = 5000;

// Equal-length digests, compared without stopping at the first difference.
bool sameDigest(const QByteArray &a, const QByteArray &b)
{
    // Keeps b.at(i) in range below. A configured digest of another length than SHA-256 gives
    // therefore matches no try.
    if (a.size() != b.size())
        return false;
    // Collects the differing bits of every byte pair; a single unequal pair leaves it non-zero for
    // good.
    unsigned char differ = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return differ == 0;
}

// A try that must wait holds the rest of the read back with it.
void holdFor(LineSink::Answer &taken, qint64 wait)
{
    if (wait <= 0)
        return;
    taken.Stop = true;
    taken.WaitMs = wait;
}

QString who(const RoomPeer *socket)
{
    return RelayLine::Number(socket->Handle());
}

// Seconds for the log, without trailing zeros: "10", "0.25".
QString seconds(qint64 ms)
{
    QString text = QString::number(double(ms) / 1000.0, 'f', 3);
    // With three decimals there is always a point to stop at, so the zeros of the whole part
    // survive: 10000 ms gives "10.000", then "10.", then "10".
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

}

PassphraseGate::PassphraseGate(const QByteArray &digest, const RelayLimits &limits, const ChatRoom *room,
                               QObject *parent)
    : QObject(parent), digest(digest), limits(limits), room(room)
{
    // Only the interval is set here; Arrived or delay starts the timer once there is something to
    // sweep.
    sweeper.setInterval(SweepMs);
    connect(&sweeper, &QTimer::timeout, this, &PassphraseGate::sweep);
}

// With 3 free tries and a first wait of 10 s: 3 counted tries give 10 s, 4 give 20 s, 8 give 320
// s, and 9 would give 640 s but are capped at 600 s.
qint64 PassphraseGate::WaitAfter(int wrong, int free, qint64 first)
{
    if (wrong < free)
        return 0;
    // 2^6 > MostWaits: no need to shift further.
    return std::min(first << std::min(wrong - free, 6), first * MostWaits);
}

QString PassphraseGate::AddressOf(const QHostAddress &from)
{
    QHostAddress plain = PlainAddress::Of(from);
    // toString would include the scope, and one address seen through two interfaces would be
    // counted as two.
    plain.setScopeId(QString());
    return plain.toString();
}

QString PassphraseGate::NetworkOf(const QHostAddress &from)
{
    const QHostAddress plain = PlainAddress::Of(from);
    if (plain.protocol() == QAbstractSocket::IPv4Protocol)
        return QHostAddress(plain.toIPv4Address() & 0xffffff00u).toString() + QStringLiteral("/24");
    Q_IPV6ADDR bytes = plain.toIPv6Address();
    // Clears the lower 64 bits: 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::/64.
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

QByteArray PassphraseGate::Digest(const QByteArray &passphrase)
{
    // The result is 32 raw bytes, not hex, and the digest given to the constructor must have the
    // same form.
    return QCryptographicHash::hash(passphrase, QCryptographicHash::Sha256);
}

void PassphraseGate::Arrived(RoomPeer *socket, const QHostAddress &from)
{
    // The values follow the field order of Waiter, so a field added there must be added here in
    // the same place.
    outside.insert(socket, Waiter{AddressOf(from), NetworkOf(from), Pacing(limits, SteadyClock::Now()),
                                  QDeadlineTimer(SilentMs), {}, false, {}});
    emit Logged(tr("konekcija %1 čeka lozinku").arg(who(socket)));
    answer(socket, RelayLine::Error(ChatCommand::PassphraseNeeded()));
    if (!sweeper.isActive())
        sweeper.start();
}

void PassphraseGate::Left(RoomPeer *socket)
{
    // False for a connection already admitted, which is then not logged. A try still held goes
    // with the Waiter, but its counts stay in the ledgers.
    if (outside.remove(socket))
        emit Logged(tr("konekcija %1 otišla bez lozinke").arg(who(socket)));
}

qint64 PassphraseGate::ReadBegins(RoomPeer *socket)
{
    const auto found = outside.find(socket);
    if (found == outside.end() || !found->Holding)
        return 0;
    // Nothing more of it is read until its try has been judged.
    if (!found->Judged.hasExpired())
        return found->Judged.remainingTime() + 1;
    // The deadline may be noticed here before the timer fires. judge clears Holding, so the timer
    // then finds nothing to do.
    judge(socket, *found);
    return 0;
}

LineSink::Answer PassphraseGate::Push(RoomPeer *socket, const QString &line, LineSplitter::Piece piece)
{
    LineSink::Answer taken;
    const auto found = outside.find(socket);
    if (found == outside.end())
        return taken;
    Waiter &waiter = *found;
    // Outside too, a connection says no more than its pace lets it.
    if (!waiter.Pace.MayTakeLine(SteadyClock::Now()))
        return LineSink::Answer::Wait(waiter.Pace.LineWait());
    // Pieces of an overlong line are charged to the pace as well, though they can never be a try.
    waiter.Pace.TookLine(line.size());
    // A line too long to wait for its end is no try, nor is its rest.
    if (piece.Continues)
        return taken;
    if (piece.Cut) {
        taken.DropRest = true;
        const QStringView word = ChatCommand::Word(line);
        if (!word.isEmpty())
            answer(socket, RelayLine::Error(ChatCommand::TooLong(word, line.size())));
        return taken;
    }
    QString given;
    // Anything else it says is heard by nobody.
    if (ChatCommand::ParsePassphrase(line, given))
        holdFor(taken, attempt(socket, waiter, given));
    // The waiter reference may be dead by now: a right try removes it from outside.
    return taken;
}

LineSink::Answer PassphraseGate::TextRoom(RoomPeer *socket, qint64 &most)
{
    const auto found = outside.find(socket);
    // The pace is checked here and only charged in PushText, so this has to be asked before each
    // read.
    if (found != outside.end() && !found->Pace.MayTakeLine(SteadyClock::Now()))
        return LineSink::Answer::Wait(found->Pace.LineWait());
    most = std::numeric_limits<qint64>::max();
    return {};
}

LineSink::Answer PassphraseGate::PushText(RoomPeer *socket, QString text)
{
    LineSink::Answer taken;
    const auto found = outside.find(socket);
    if (found == outside.end())
        return taken;
    found->Pace.TookLine(text.size());
    // A message sent with a line break at its end still has to match the bare passphrase.
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    QString given;
    if (ChatCommand::ParsePassphrase(text, given))
        holdFor(taken, attempt(socket, *found, given));
    return taken;
}

qint64 PassphraseGate::attempt(RoomPeer *socket, Waiter &waiter, const QString &given)
{
    waiter.Silent = QDeadlineTimer(SilentMs);
    waiter.Held = Digest(given.toUtf8());
    // Just a starting value: whenever the wait is above zero, delay has set the reason itself.
    Why why = Why::Address;
    const qint64 wait = delay(waiter, SteadyClock::Now(), why);
    if (wait <= 0) {
        judge(socket, waiter);
        return 0;
    }
    switch (why) {
    case Why::Address:
        emit Logged(tr("konekcija %1: lozinka se proverava za %2 s (previše pokušaja s ove adrese)")
                        .arg(who(socket), seconds(wait)));
        break;
    case Why::Network:
        emit Logged(tr("konekcija %1: lozinka se proverava za %2 s (previše pokušaja iz ove mreže)")
                        .arg(who(socket), seconds(wait)));
        break;
    case Why::Room:
        emit Logged(tr("konekcija %1: lozinka se proverava za %2 s (previše pokušaja u celoj sobi)")
                        .arg(who(socket), seconds(wait)));
        break;
    }
    // Guessing gets slow: the try waits, and so does all the connection says.
    waiter.Holding = true;
    waiter.Judged = QDeadlineTimer(wait, Qt::PreciseTimer);
    // Looks the connection up afresh, since a reference into the hash may not outlive other
    // arrivals and departures. The deadline is checked again because ReadBegins may have judged
    // the first try already and a later one, with a later deadline, may be held now.
    const auto due = [this, socket](const auto &self) -> void {
        const auto found = outside.find(socket);
        if (found == outside.end() || !found->Holding)
            return;
        if (!found->Judged.hasExpired()) {
            QTimer::singleShot(found->Judged.remainingTime() + 1, Qt::PreciseTimer, socket->Lifetime(), [self] { self(self); });
            return;
        }
        judge(socket, *found);
        if (outside.contains(socket))
            emit Judged(socket);
    };
    // Lifetime is the timer's context, so nothing fires once that object is gone.
    QTimer::singleShot(std::chrono::milliseconds(wait), Qt::PreciseTimer, socket->Lifetime(), [due] { due(due); });
    return wait;
}

qint64 PassphraseGate::delay(const Waiter &waiter, qint64 now, Why &why)
{
    // A count taken over from a full ledger is the room's doing.
    bool addressInherited = false, networkInherited = false;
    // Read before this try is counted: after three counted tries the fourth sees Wrong at 3 and is
    // the first to wait.
    const TryLedger::Entry address = addresses.Of(waiter.Address, now, &addressInherited);
    const TryLedger::Entry network = networks.Of(waiter.Network, now, &networkInherited);
    // Drains for the time since the last try: a level of 20 is 15 after 500 ms. roomAt must move
    // along with it, or the same time would be drained twice.
    roomLevel = std::max(0.0, roomLevel - double(now - roomAt) * RoomRate / 1000.0);
    roomAt = now;
    // Tested before this try is added, so of tries coming at one instant the 21st is the first to
    // find the room flooded.
    const bool flooded = roomLevel >= RoomBurst;
    // Kept low enough to drain within seconds once the flood stops.
    roomLevel = std::min(roomLevel + 1, 2.0 * RoomBurst);

    // The latest of the proposed times wins, and on a tie the reason considered first stays, so
    // the room goes before the address and the address before the network.
    qint64 due = now;
    const auto consider = [&](qint64 at, Why reason) {
        if (at > due) {
            due = at;
            why = reason;
        }
    };
    // While the room is flooded every try waits, and no try is free.
    if (flooded)
        consider(now + limits.PassphraseWaitMs, Why::Room);
    // One after another: after the address's try still waiting, if any.
    consider(std::max(now, address.Due) + WaitAfter(address.Wrong, flooded ? 0 : FreeTries, limits.PassphraseWaitMs),
             addressInherited ? Why::Room : Why::Address);
    consider(now + WaitAfter(network.Wrong, flooded ? 0 : NetworkFreeTries, limits.PassphraseWaitMs),
             networkInherited ? Why::Room : Why::Network);
    // Counted now, as if wrong: leaving before the answer does not help.
    addresses.Count(waiter.Address, now, due);
    networks.Count(waiter.Network, now, due);
    if (!sweeper.isActive())
        sweeper.start();
    return due - now;
}

void PassphraseGate::judge(RoomPeer *socket, Waiter &waiter)
{
    // Cleared before any signal goes out, so that nothing running meanwhile judges the same try
    // again.
    waiter.Holding = false;
    const bool right = sameDigest(waiter.Held, digest);
    waiter.Held.clear();
    if (right) {
        // The address is trusted again; its network keeps the others' tries.
        addresses.Forget(waiter.Address);
        networks.Uncount(waiter.Network);
        // The room counts wrong tries only.
        roomLevel = std::max(0.0, roomLevel - 1);
        // Destroys the Waiter that waiter refers to, so the ledgers had to be updated first. It
        // also comes before Admitted, whose receiver asks Outside when it reads on.
        outside.remove(socket);
        emit Logged(tr("konekcija %1: lozinka prihvaćena").arg(who(socket)));
        emit Admitted(socket);
        return;
    }
    emit Logged(tr("konekcija %1: pogrešna lozinka").arg(who(socket)));
    answer(socket, RelayLine::Error(ChatCommand::PassphraseWrong()));
}

void PassphraseGate::answer(RoomPeer *socket, const QString &text)
{
    socket->SendText(room->Encode(text));
}

void PassphraseGate::sweep()
{
    const qint64 now = SteadyClock::Now();
    // The single | is needed: with || the networks would go unswept while any address is
    // remembered.
    const bool remembering = addresses.Sweep(now) | networks.Sweep(now);
    for (auto i = outside.begin(); i != outside.end(); ++i) {
        // A held try is exempt because its wait can outlast SilentMs: from a first wait of 10 s it
        // grows to 600 s, against 120 s.
        if (!i->Holding && i->Silent.hasExpired()) {
            // Once: it goes through Left when it has ended.
            i->Silent = QDeadlineTimer(QDeadlineTimer::Forever);
            emit Logged(tr("konekcija %1 puštena: lozinka nije stigla za %2 s")
                            .arg(who(i.key())).arg(SilentMs / 1000));
            i.key()->Drop();
        }
    }
    // The timer runs on with nobody outside until both ledgers have forgotten their tries.
    if (outside.isEmpty() && !remembering)
        sweeper.stop();
}
