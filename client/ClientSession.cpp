#include "client/ClientSession.h"

#include "client/ChatSettings.h"
#include "client/PassphraseKeyring.h"
#include "client/ServerPins.h"
#include "core/base/Events.h"
#include "core/base/TTimer.h"
#include "core/net/TClientSocket.h"
#include "core/net/TCustomWinSocket.h"
#include "protocol/ChatCommand.h"
#include "protocol/ChatName.h"
#include "protocol/HistoryLine.h"
#include "protocol/RelayLine.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

const QString ClientSession::HistoryEnd(24, QChar(0x2500));

namespace {

// What a server that numbers anew shows of itself is a newcomer's history
// (100 lines); more than this is no such thing, and is not kept waiting.
constexpr qsizetype StartedOverLines = 1000;

}

ClientSession::ClientSession(const ClientOptions &options, QObject *parent)
    : QObject(parent), options(options)
{
    Socket = new TClientSocket(this);
    // The address that last connected, the design's one the first time.
    Socket->Address = ChatSettings::Address();
    Socket->Port = options.Port;
    Socket->OnRead = Bind(this, &ClientSession::socketRead);
    Socket->OnConnect = Bind(this, &ClientSession::socketConnect);
    Socket->OnDisconnect = Bind(this, &ClientSession::socketDisconnect);
    Socket->OnError = Bind(this, &ClientSession::socketError);
    Socket->OnCertificate = Bind(this, &ClientSession::socketCertificate);

    Reconnect = new TTimer(this);
    Reconnect->SetEnabled(false);
    Reconnect->OnTimer = Bind(this, &ClientSession::ReconnectTimer);

    keyring = new PassphraseKeyring(this);
    connect(keyring, &PassphraseKeyring::Found, this, &ClientSession::passphraseFound);
    connect(keyring, &PassphraseKeyring::Kept, this, &ClientSession::passphraseKept);
}

ClientSession::~ClientSession() = default;

void ClientSession::Toggle()
{
    // A click takes over from the automatic attempts: it connects or
    // disconnects, and a connect that fails now is shown in a box.
    Reconnect->SetEnabled(false);
    attempt = 0;
    if (Socket->Active()) {
        life = Life::Closed;
        Socket->SetActive(false);
        return;
    }
    life = Life::Connecting;
    prepareConnect();
    try {
        Socket->SetActive(true);
    } catch (...) {
        life = Life::Closed;
        throw;
    }
}

void ClientSession::Send(const QString &text)
{
    // Typed by hand while outside, it goes as the dialog's would.
    QString given;
    if (connection.Outside && ChatCommand::ParsePassphrase(text, given) && !given.isEmpty()) {
        sendPassphrase(given, false);
        return;
    }
    // To a server that ends its lines, every line ends, so two sends never
    // join into one line.
    Socket->Socket.SendText(options.Encoding.ToAnsi(text)
                            + (connection.ServerLines && !text.isEmpty() ? RelayLine::End : ""));
}

void ClientSession::socketRead(TObject *, TCustomWinSocket *from)
{
    Connection &c = connection;
    const QString text = c.Decoder.ToWide(from->ReceiveText());
    // Bytes that complete no character yet wait for the next read.
    if (text.isEmpty())
        return;
    if (!c.ServerKnown) {
        c.ServerKnown = true;
        c.ServerLines = ChatRoster::SpeaksLines(text);
        // Such a server ends its lines with CR LF: a separator inside one
        // belongs to the sender's line.
        if (c.ServerLines) {
            c.Splitter.SetEnds(LineSplitter::Ends::LfCr);
            introduce();
        }
    }
    // A server that ends its lines may split one over two reads; an old
    // one sends a read per line.
    for (QString whole : c.Splitter.Split(text, !c.ServerLines)) {
        if (c.ServerLines && !keptLine(whole))
            continue;
        for (const QString &line : c.ServerLines ? RelayLine::Pieces(whole) : QStringList{whole}) {
            tlsOnlyLine(line);
            if (!c.ServerLines) {
                show(line, ownLine(line) ? LineKind::Own : LineKind::Peer);
                continue;
            }
            if (!passphraseLine(line) && !nameTaken(line))
                showLine(line);
        }
    }
    if (!present.OwnNameChanged.isEmpty())
        nameConfirmed(std::exchange(present.OwnNameChanged, {}));
    showPresent();
}

// What a server that keeps the conversation sent since this session's
// last line, asked for once: on connecting, and again once let in.
void ClientSession::askForMissed()
{
    Connection &c = connection;
    c.CatchUpSent = c.history->Keeps;
    c.AskedAfter = c.CatchUpSent ? c.history->LastMessage : -1;
    if (c.CatchUpSent)
        sendLine(HistoryLine::CatchUp(c.history->LastMessage));
}

void ClientSession::introduce()
{
    // From now on its live kept lines come numbered, so that the next
    // connection can ask for what came after them. An old server would
    // relay the command as text.
    if (!connection.CatchUpSent) {
        connection.CatchUpSent = true;
        sendLine(HistoryLine::CatchUp());
    }
    const QString name = ChatSettings::Name();
    if (!name.isEmpty()) {
        rememberedName = triedName = name;
        nameTry = 1;
        sendLine(ChatCommand::Rename(name));
    }
}

// A server that takes only encrypted connections names its TLS port: the
// next connect to it goes there (and asks about its certificate, as any).
void ClientSession::tlsOnlyLine(const QString &line)
{
    QStringView text;
    quint16 port = 0;
    if (!Socket->Encrypted() && RelayLine::ParseError(line, text) && ChatCommand::ParseTlsOnly(text, port))
        tlsOnly.insert(Socket->HostAndPort(), port);
}

// The server's word on the passphrase; any other line after one went out
// means it let this session in.
bool ClientSession::passphraseLine(const QString &line)
{
    Connection &c = connection;
    QStringView text;
    const bool error = RelayLine::ParseError(line, text);
    if (error && text == ChatCommand::PassphraseNeeded()) {
        c.Outside = true;
        state(tr("Server traži lozinku."));
        // This session's reconnect, or one the keyring keeps.
        if (passphraseServer == Socket->HostAndPort() && !passphrase.isEmpty())
            sendPassphrase(passphrase, passphraseFromKeyring);
        else if (!noKeyring)
            keyring->Look(Socket->HostAndPort());
        else
            askPassphrase(QString());
        return true;
    }
    if (!c.PassphraseSent)
        return false;
    if (error && text == ChatCommand::PassphraseWrong()) {
        c.PassphraseSent = false;
        state(tr("Pogrešna lozinka."));
        // A kept one that no longer opens the room is of no use.
        if (passphraseFromKeyring)
            keyring->Forget(passphraseServer);
        passphrase.clear();
        passphraseFromKeyring = false;
        askPassphrase(tr("Pogrešna lozinka; pokušajte ponovo."));
        return true;
    }
    c.PassphraseSent = c.Outside = false;
    // Let in by one typed by hand, the question is answered too.
    emit PassphraseAccepted();
    if (std::exchange(c.RememberPassphrase, false))
        keyring->Keep(passphraseServer, passphrase);
    return false;
}

void ClientSession::askPassphrase(const QString &why)
{
    // From the message loop, never from inside the socket's handler.
    QTimer::singleShot(0, this, [this, why] {
        if (Socket->Active())
            emit PassphraseAsked(Socket->HostAndPort(), why, !noKeyring);
    });
}

void ClientSession::GivePassphrase(const QString &given, bool remember)
{
    if (!Socket->Active())
        return;
    sendPassphrase(given, false);
    connection.RememberPassphrase = remember && !noKeyring;
}

void ClientSession::RefusePassphrase()
{
    state(tr("Lozinka nije poslata: server vas ne pušta u sobu."));
}

void ClientSession::passphraseFound(const QString &server, const QString &found, const QString &why)
{
    if (server != Socket->HostAndPort() || !Socket->Active())
        return;
    if (!why.isEmpty()) {
        noKeyring = true;
        state(tr("Lozinka se ne može zapamtiti: %1.").arg(why));
    }
    if (found.isEmpty())
        askPassphrase(QString());
    else
        sendPassphrase(found, true);
}

void ClientSession::passphraseKept(const QString &, const QString &why)
{
    if (why.isEmpty()) {
        state(tr("Lozinka je zapamćena u ključevima radne površine."));
        return;
    }
    noKeyring = true;
    state(tr("Lozinka nije zapamćena: %1.").arg(why));
}

void ClientSession::sendPassphrase(const QString &given, bool fromKeyring)
{
    passphraseServer = Socket->HostAndPort();
    passphrase = given;
    passphraseFromKeyring = fromKeyring;
    connection.PassphraseSent = true;
    connection.RememberPassphrase = false;
    // Never shown: the log has only what the server sends.
    sendLine(ChatCommand::GivePassphrase(given));
    askForMissed();
    introduce();
}

// A line of a server that speaks lines: private ones and those that
// mention this client's name set apart.
void ClientSession::showLine(const QString &line)
{
    quint32 from = 0, to = 0;
    QStringView text;
    const bool privately = RelayLine::ParsePrivate(line, from, to, text);
    const bool own = privately ? present.KnowsOwn() && from == present.Own() : ownNumberLine(line);
    const bool mention = !privately && !own && mentions(line);
    const QString shown = present.Take(line);
    show(shown, privately ? (own ? LineKind::OwnPrivate : LineKind::PeerPrivate)
                : mention ? LineKind::Mention
                : own     ? LineKind::Own
                          : LineKind::Peer);
}

// Whether a peer's line has this client's name in it as a word, in any case.
bool ClientSession::mentions(const QString &line) const
{
    quint32 number = 0;
    QStringView text;
    if (!present.KnowsOwn() || !RelayLine::ParseText(line, number, text))
        return false;
    const QString name = present.NameOf(present.Own());
    if (name == RelayLine::Number(present.Own()))
        return false;
    const auto letter = [](QStringView t, qsizetype i) { return i >= 0 && i < t.size() && t.at(i).isLetterOrNumber(); };
    for (qsizetype i = text.indexOf(name, 0, Qt::CaseInsensitive); i >= 0;
         i = text.indexOf(name, i + 1, Qt::CaseInsensitive))
        if (!letter(text, i - 1) && !letter(text, i + name.size()))
            return true;
    return false;
}

// The name this session gave by itself is taken: the next one is tried,
// and the user told so.
bool ClientSession::nameTaken(const QString &line)
{
    QStringView text;
    if (triedName.isEmpty() || !RelayLine::ParseError(line, text) || text != ChatName::Taken(triedName))
        return false;
    const QString taken = std::exchange(triedName, {});
    if (++nameTry > MostNames) {
        state(tr("Ime „%1“ je zauzeto, kao i „%1 (2)“ do „%1 (%2)“; promenite ga sa %3.")
                  .arg(rememberedName)
                  .arg(MostNames)
                  .arg(ChatCommand::Rename(tr("IME", "stands for a name in the command that sets it"))));
        return true;
    }
    const QString suffix = QStringLiteral(" (%1)").arg(nameTry);
    // Within the longest name, with the number whole.
    triedName = ChatRoster::FirstCharacters(rememberedName, ChatName::MaxLength - suffix.size()).trimmed().toString()
                + suffix;
    state(tr("Ime „%1“ je zauzeto; pokušavam „%2“.").arg(taken, triedName));
    sendLine(ChatCommand::Rename(triedName));
    return true;
}

void ClientSession::nameConfirmed(const QString &name)
{
    // A name of its own it got instead of the remembered one is not
    // remembered: next time that one may be free.
    const bool instead = !triedName.isEmpty() && name == triedName && nameTry > 1;
    triedName.clear();
    if (instead) {
        state(tr("Ovde se zovete „%1“, jer je „%2“ zauzeto.").arg(name, rememberedName));
        return;
    }
    ChatSettings::SetName(name);
}

// Where the server at the typed address offers TLS and what is known of
// its certificate, before each connect. Only that server's own word
// counts: its refusal of plain connections, its announcement, or a TLS
// server reached through that very address before; a port assumed for
// another address (the client's own TLS port, another server's) is never
// tried. A pinned server gets TLS or nothing.
void ClientSession::prepareConnect()
{
    QString host;
    quint16 port = 0;
    pinKey.clear();
    addressKey.clear();
    announcedFingerprint.clear();
    Socket->TlsPort = 0;
    Socket->TlsRequired = false;
    Socket->TlsRequiredWhy.clear();
    // Plain connections only; or an address that is not valid, the
    // socket's to refuse.
    if (options.TlsPort == 0 || !TClientSocket::SplitAddress(Socket->Address, Socket->Port, host, port))
        return;
    addressKey = ServerPins::Key(host, port);
    // What its plain port said just now comes first; an announcement of
    // another TLS port does not vouch for this one.
    quint16 tls = tlsOnly.value(TClientSocket::HostAndPort(host, port), 0);
    for (const Announcement &a : std::as_const(announcements)) {
        if (a.Host == host && a.Port == port && a.TlsPort != 0 && (tls == 0 || tls == a.TlsPort)) {
            tls = a.TlsPort;
            announcedFingerprint = a.Fingerprint;
            break;
        }
    }
    if (tls == 0)
        tls = ServerPins::TlsPort(addressKey);
    if (tls == 0)
        return;
    Socket->TlsPort = tls;
    pinKey = ServerPins::Key(host, tls);
    const QString pinned = ServerPins::Fingerprint(pinKey);
    if (pinned.isEmpty())
        return;
    Socket->TlsRequired = true;
    Socket->TlsRequiredWhy =
        tr("Ovaj server je ranije imao šifrovanu vezu (zapamćen je otisak njegovog sertifikata, "
           "%1), pa se bez šifrovanja ne povezuje. Ako server zaista više ne nudi šifrovanu vezu, "
           "uklonite zapamćeni otisak: u datoteci %2, u odeljku [otisci], obrišite red koji počinje sa „%3“.")
            .arg(pinned, ServerPins::File(), ServerPins::FileLine(pinKey));
}

// The certificate is the right one: pinned, and the typed address tied to
// this TLS port, so that its next connect needs no announcement.
void ClientSession::trust(const QString &fingerprint)
{
    ServerPins::Pin(pinKey, fingerprint);
    ServerPins::SetTlsPort(addressKey, Socket->TlsPort);
    Socket->Trust();
}

void ClientSession::socketCertificate(TObject *, const QString &Fingerprint)
{
    const QString pinned = ServerPins::Fingerprint(pinKey);
    if (!pinned.isEmpty()) {
        if (Fingerprint == pinned) {
            trust(Fingerprint);
            return;
        }
        Socket->Refuse(tr("Upozorenje: server %1 pokazuje drugi sertifikat nego ranije, pa veza nije "
                          "uspostavljena. Zapamćeni otisak: %2. Otisak koji server sada pokazuje: %3. Neko "
                          "možda presreće vezu. Ako je sertifikat servera zaista promenjen (proverite kod "
                          "onoga ko vodi server), uklonite zapamćeni otisak: u datoteci %4, u odeljku "
                          "[otisci], obrišite red koji počinje sa „%5“, pa se ponovo povežite.")
                           .arg(pinKey, pinned, Fingerprint, ServerPins::File(), ServerPins::FileLine(pinKey)));
        return;
    }
    if (!announcedFingerprint.isEmpty()) {
        // What the server announces on the network vouches for it.
        if (Fingerprint.compare(announcedFingerprint, Qt::CaseInsensitive) == 0) {
            trust(Fingerprint);
            return;
        }
        Socket->Refuse(tr("Upozorenje: server %1 pokazuje sertifikat sa otiskom %2, a na mreži je za njega "
                          "objavljen otisak %3, pa veza nije uspostavljena. Neko možda presreće vezu ili se "
                          "predstavlja kao server.")
                           .arg(pinKey, Fingerprint, announcedFingerprint.toUpper()));
        return;
    }
    // Asked from the message loop, never from inside the socket's handler;
    // the connection reads nothing meanwhile.
    QMetaObject::invokeMethod(this, [this, Fingerprint] {
        if (Socket->Asking() && Socket->Fingerprint() == Fingerprint)
            emit TrustAsked(pinKey, Fingerprint);
    }, Qt::QueuedConnection);
}

void ClientSession::AnswerTrust(bool trusts)
{
    if (!Socket->Asking())
        return;
    if (trusts) {
        trust(Socket->Fingerprint());
        return;
    }
    Reconnect->SetEnabled(false);
    life = Life::Closed;
    state(tr("Otisak servera %1 nije prihvaćen; veza nije uspostavljena.").arg(pinKey));
    Socket->SetActive(false);
}

void ClientSession::Announce(const QString &name, const QString &host, quint16 port, const QString &fingerprint,
                             quint16 tlsPort)
{
    announcements.insert(name, Announcement{host, port, fingerprint, tlsPort});
}

void ClientSession::Withdraw(const QString &name)
{
    announcements.remove(name);
}

void ClientSession::socketConnect(TObject *, TCustomWinSocket *)
{
    const bool byUser = life != Life::Reconnecting;
    life = Life::Connected;
    // A new connection reads anew: its own decoder and splitter.
    connection = Connection{};
    connection.Decoder = options.Encoding.NewDecoder();
    connection.Splitter.SetLimit(LongestLine);
    present.Clear();
    showPresent();
    emit Connected(byUser);
    state(Socket->Encrypted()
              ? tr("Povezano sa %1 (šifrovano, otisak %2).").arg(Socket->HostAndPort(), Socket->Fingerprint())
              : tr("Povezano sa %1 (nešifrovano).").arg(Socket->HostAndPort()));
    attempt = 0;
    // Before anything else on the connection: a server that keeps the
    // conversation then sends only what this session has not shown.
    connection.history = &histories[Socket->HostAndPort()];
    askForMissed();
    ChatSettings::SetAddress(Socket->Address);
}

void ClientSession::socketDisconnect(TObject *, TCustomWinSocket *)
{
    emit Disconnected();
    present.Clear();
    showPresent();
    const QString cause = Socket->Cause();
    const QString ended = tr("Veza sa %1 je prekinuta").arg(Socket->HostAndPort());
    // Closed with the button: that is all.
    if (cause.isEmpty()) {
        life = Life::Closed;
        state(ended + u'.');
        return;
    }
    attempt = 0;
    state(QStringLiteral("%1: %2. %3").arg(ended, cause, scheduleAttempt()));
}

void ClientSession::showPresent()
{
    if (!present.Changed)
        return;
    present.Changed = false;
    emit PresentChanged(present.Present());
}

void ClientSession::socketError(TObject *, const QString &Message, bool &Handled)
{
    emit ConnectFailed();
    // A connect the user asked for fails in a box; the automatic ones in
    // the log, each followed by the next.
    if (life != Life::Reconnecting) {
        life = Life::Closed;
        return;
    }
    Handled = true;
    state(Message + u' ' + scheduleAttempt());
}

void ClientSession::ReconnectTimer(TObject *)
{
    Reconnect->SetEnabled(false);
    if (Socket->Active())
        return;
    life = Life::Reconnecting;
    state(tr("Ponovno povezivanje sa %1…").arg(Socket->HostAndPort()));
    // The address that was connected, even if the field has changed since,
    // under the same rules: a pinned server gets TLS or nothing.
    prepareConnect();
    Socket->SetActive(true);
}

QString ClientSession::scheduleAttempt()
{
    const int seconds = std::min(LongestDelay, 1 << std::min(attempt, 5));
    ++attempt;
    life = Life::Waiting;
    Reconnect->SetInterval(seconds * 1000);
    Reconnect->SetEnabled(true);
    return tr("Novi pokušaj za %1 s.").arg(seconds);
}

// What this client sent, or its own name coming back.
bool ClientSession::ownNumberLine(const QString &line) const
{
    if (!present.KnowsOwn())
        return false;
    quint32 named = 0;
    QStringView name;
    return line.startsWith(RelayLine::Number(present.Own()) + u':')
           || (RelayLine::ParseNamed(line, named, name) && named == present.Own());
}

// For a server of the old format, which names no connection to itself.
bool ClientSession::ownLine(const QString &line)
{
    QString trimmed = line;
    while (trimmed.endsWith(u'\n') || trimmed.endsWith(u'\r'))
        trimmed.chop(1);
    QString &prefix = connection.OwnPrefix;
    if (prefix.isEmpty()) {
        // The first line that ends in what was sent last, behind a
        // "N: " prefix, tells this connection's number.
        const QString sent = options.Encoding.NewDecoder().ToWide(Socket->LastSent());
        if (sent.isEmpty() || !trimmed.endsWith(QStringLiteral(": ") + sent))
            return false;
        prefix = trimmed.left(trimmed.size() - sent.size());
        return true;
    }
    return trimmed.startsWith(prefix);
}

void ClientSession::sendLine(const QString &line)
{
    Socket->Socket.SendText(options.Encoding.ToAnsi(line) + RelayLine::End);
}

// The lines of a kept conversation: a history line is shown (or dropped,
// if it was shown before) and a numbered live line loses its number.
// False when nothing is left to show as a live line.
bool ClientSession::keptLine(QString &line)
{
    Connection &c = connection;
    History &server = *c.history;
    if (const auto old = HistoryLine::ParseKept(line)) {
        if (c.AskedAfter >= 0 && old->Number <= c.AskedAfter) {
            if (c.BelowAsked.size() < StartedOverLines)
                c.BelowAsked.append({old->TimeMs, old->Line});
            return false;
        }
        if (old->Number > server.LastMessage) {
            server.LastMessage = old->Number;
            showHistory(old->TimeMs, old->Line);
        }
        return false;
    }
    if (const auto end = HistoryLine::ParseEnd(line)) {
        server.Keeps = true;
        if (*end < c.AskedAfter)
            for (const auto &[timeMs, old] : std::as_const(c.BelowAsked))
                showHistory(timeMs, old);
        c.BelowAsked.clear();
        c.AskedAfter = -1;
        // Everything up to it was sent before it. A lower number than the
        // session's: the server started over without its history.
        server.LastMessage = *end;
        if (c.HistoryShown) {
            c.HistoryShown = false;
            show(HistoryEnd, LineKind::History);
        }
        return false;
    }
    if (const auto live = HistoryLine::ParseNumbered(line)) {
        if (live->Number <= server.LastMessage)
            return false;
        server.LastMessage = live->Number;
        line = live->Line;
    }
    return true;
}

// With its own time, local, and the date when it is not today's; the
// roster is not touched, since these are the past.
void ClientSession::showHistory(qint64 timeMs, const QString &line)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(timeMs);
    const QString when = time.date() == QDate::currentDate()
                             ? time.toString(QStringLiteral("HH:mm"))
                             : time.toString(tr("dd.MM.yyyy. HH:mm", "QDateTime format of a kept line not today's"));
    connection.HistoryShown = true;
    show(when + u' ' + line, LineKind::History);
}
