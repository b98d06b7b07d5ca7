#include "core/relay/Relay.h"

#include "core/net/AddressCaption.h"
#include "protocol/ChatCommand.h"
#include "core/history/ChatHistory.h"
#include "core/base/Fire.h"
#include "core/net/FlowControl.h"
#include "core/net/HostLookup.h"
#include "protocol/HistoryLine.h"
#include "core/history/HistoryOptions.h"
#include "core/room/PassphraseGate.h"
#include "protocol/RelayLine.h"
#include "core/discovery/ServiceAnnouncer.h"
#include "core/net/TCustomWinSocket.h"
#include "core/net/TServerSocket.h"
#include "core/net/TServerWinSocket.h"
#include "core/base/TTimer.h"
#include "core/tls/TlsIdentity.h"
#include "core/tls/TlsListener.h"
#include "core/web/WebServer.h"
#include "core/base/Exception.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace {

// How long connections must neither come nor go before the memory a burst
// of them used goes back to the system.
constexpr int SettleMilliseconds = 500;
constexpr int TrimDuringStormMilliseconds = 2000;

}

Relay::Relay(const RelaySettings &settings, QObject *parent)
    : QObject(parent), settings(settings)
{
    server = new TServerSocket(this, settings.Limits, settings.Legacy,
                               settings.Lookup ? *settings.Lookup : HostLookup::System(), settings.Encoding);
    connect(server, &TServerSocket::ClientConnected, this, Slot(this, &Relay::clientConnect));
    connect(server, &TServerSocket::ClientDisconnected, this, Slot(this, &Relay::clientDisconnect));
    connect(server, &TServerSocket::ClientRead, this, Slot(this, &Relay::clientRead));
    room = new ChatRoom(&FlowControl::Now, settings.Legacy, settings.Encoding, settings.Limits, this);
    history = new ChatHistory(this);
    connect(history, &ChatHistory::Found, this, &Relay::found);
    connect(history, &ChatHistory::Failed, this, &Relay::Logged);
    if (!settings.PassphraseDigest.isEmpty()) {
        gate = new PassphraseGate(settings.PassphraseDigest, settings.Limits, room, this);
        connect(gate, &PassphraseGate::Logged, this, &Relay::Logged);
        connect(gate, &PassphraseGate::Admitted, this, &Relay::admitted);
        connect(gate, &PassphraseGate::Judged, this, Slot(this, &Relay::clientRead));
    }
    addressTimer = new TTimer(this);
    addressTimer->SetEnabled(false);
    addressTimer->OnTimer = [this](TObject *) { RefreshAddress(); };
    settled.setSingleShot(true);
    settled.setInterval(SettleMilliseconds);
    // Every join or leave relays a line to everyone: a burst of them queues
    // many small lines per connection for a moment. Freed, those leave holes
    // between the connections' own objects that malloc keeps forever unless
    // asked to give the pages back.
    connect(&settled, &QTimer::timeout, this, [this] {
        ::malloc_trim(0);
        sinceTrim.start();
    });
}

Relay::Watched::Watched(RoomPeer *peer) : peer(peer), alive(peer ? peer->Lifetime() : nullptr)
{
}

void Relay::churned()
{
    settled.start();
    // A storm that never settles gives its memory back now and then too.
    if (!sinceTrim.isValid() || sinceTrim.elapsed() >= TrimDuringStormMilliseconds) {
        ::malloc_trim(0);
        sinceTrim.start();
    }
}

Relay::~Relay()
{
    // The handlers' object must still be whole while connections close.
    server->SetActive(false);
}

void Relay::openHistory()
{
    const HistoryOptions &options = settings.History;
    // The old format has no lines to keep, and its peers nothing to be shown.
    if (options.Path.isEmpty() || room->Legacy() || history->Keeping())
        return;
    // The default place may not be there yet; a folder given is the user's.
    if (options.Path == HistoryOptions::DefaultPath())
        QDir().mkpath(QFileInfo(options.Path).absolutePath());
    if (!history->Open(options.Path, options.Days, options.MaxBytes))
        emit Logged(history->Error());
    // What reading the latest lines took goes back at once.
    ::malloc_trim(0);
}

void Relay::Start(QList<Endpoint> endpoints)
{
    std::stable_sort(endpoints.begin(), endpoints.end(),
                     [](const Endpoint &one, const Endpoint &other) { return one.What < other.What; });
    bool historyOpen = false;
    bool chat = false;
    for (const Endpoint &each : std::as_const(endpoints)) {
        // The conversation is at hand before the first peer can come.
        if (each.What >= Endpoint::Kind::Chat && !std::exchange(historyOpen, true))
            openHistory();
        start(each);
        chat = chat || each.What == Endpoint::Kind::Chat;
    }
    if (!historyOpen)
        openHistory();
    tellPages();
    addressTimer->SetEnabled(true);
    RefreshAddress();
    // Socket-activated, as the packaged daemon is: found on the network too.
    if (chat)
        announce();
}

void Relay::start(const Endpoint &endpoint)
{
    switch (endpoint.What) {
    case Endpoint::Kind::Tls:
        startTls(endpoint);
        break;
    case Endpoint::Kind::SecurePage:
    case Endpoint::Kind::Page:
        startPage(endpoint);
        break;
    case Endpoint::Kind::Chat:
        startChat(endpoint);
        break;
    }
}

void Relay::startPage(const Endpoint &endpoint)
{
    const bool secure = endpoint.What == Endpoint::Kind::SecurePage;
    WebServer *&page = secure ? webTls : web;
    if (page)
        return;
    QSslConfiguration configuration;
    if (secure)
        configuration = identity().ServerConfiguration();
    QString failed;
    page = startPages(endpoint, secure ? &configuration : nullptr, failed);
    if (!page)
        unavailable(endpoint.Choice, (secure ? tr("Šifrovana stranica za pregledač nije dostupna: port %1 (%2).")
                                             : tr("Stranica za pregledač nije dostupna: port %1 (%2)."))
                                         .arg(endpoint.PortText(), failed));
}

void Relay::startChat(const Endpoint &endpoint)
{
    if (endpoint.Adopted()) {
        server->Adopt(endpoint.Descriptor);
        return;
    }
    // Throws when the port cannot be had.
    server->Port = endpoint.Port;
    server->Addresses = endpoint.Addresses;
    server->SetActive(true);
}

void Relay::announce()
{
    if (!settings.Announce || announcer)
        return;
    announcer = new ServiceAnnouncer(this);
    // Only into the log: why it is not announced is nothing to relay.
    connect(announcer, &ServiceAnnouncer::Logged, this, &Relay::Logged);
    if (web)
        announcer->SetPagePort(web->Port());
    if (tls)
        announcer->SetTls(tls->Port(), tlsIdentity->Fingerprint());
    announcer->Start(server->Socket->LocalHost(), server->Socket->LocalPort());
}

void Relay::unavailable(RelaySettings::PortChoice choice, const QString &why)
{
    if (choice != RelaySettings::PortChoice::Default)
        throw Exception(why);
    emit Logged(tr("%1 Server radi i bez toga.").arg(why));
}

WebServer *Relay::startPages(const Endpoint &endpoint, const QSslConfiguration *secure, QString &why)
{
    if (endpoint.Adopted()) {
        auto *page = new WebServer(server, this, secure);
        try {
            page->Adopt(endpoint.Descriptor);
        } catch (...) {
            delete page;
            throw;
        }
        return page;
    }
    const QList<QHostAddress> on = TServerSocket::ListenOn(endpoint.Addresses);
    QList<WebServer *> made;
    for (const QHostAddress &address : on) {
        made.append(new WebServer(server, this, secure));
        why = made.constLast()->Listen(made.size() == 1 ? endpoint.Port : made.constFirst()->Port(), address);
        if (!why.isEmpty()) {
            if (!endpoint.Addresses.isEmpty())
                why = QStringLiteral("%1: %2").arg(address.toString(), why);
            qDeleteAll(made);
            return nullptr;
        }
    }
    morePages += made.mid(1);
    return made.constFirst();
}

const TlsIdentity &Relay::identity()
{
    if (!tlsIdentity) {
        const TlsOptions &options = settings.Tls;
        try {
            tlsIdentity = std::make_unique<TlsIdentity>(
                options.CertPath.isEmpty() ? TlsIdentity::OwnIn(TlsIdentity::DefaultFolder())
                                           : TlsIdentity::FromFiles(options.CertPath, options.KeyPath));
        } catch (const Exception &e) {
            throw Exception(QStringLiteral("TLS: ") + e.Message);
        }
    }
    return *tlsIdentity;
}

void Relay::startTls(const Endpoint &endpoint)
{
    if (tls)
        return;
    const QSslConfiguration configuration = identity().ServerConfiguration();
    if (endpoint.Adopted()) {
        tls = new TlsListener(server, configuration, settings.Limits, this);
        try {
            tls->Adopt(endpoint.Descriptor);
        } catch (...) {
            delete std::exchange(tls, nullptr);
            throw;
        }
        tlsStarted();
        return;
    }
    const QList<QHostAddress> on = TServerSocket::ListenOn(endpoint.Addresses);
    QList<TlsListener *> made;
    try {
        for (const QHostAddress &address : on) {
            made.append(new TlsListener(server, configuration, settings.Limits, this));
            try {
                made.constLast()->Listen(made.size() == 1 ? endpoint.Port : made.constFirst()->Port(), address);
            } catch (const Exception &e) {
                throw Exception(endpoint.Addresses.isEmpty() ? e.Message
                                                             : QStringLiteral("%1 (%2)").arg(e.Message, address.toString()));
            }
        }
        tls = made.takeFirst();
        moreTls = made;
    } catch (const Exception &e) {
        qDeleteAll(made);
        // Without its default TLS port the encrypted page may still be had.
        unavailable(endpoint.Choice, e.Message);
    }
    if (tls)
        tlsStarted();
}

void Relay::tlsStarted()
{
    emit Logged(tr("TLS: port %1, otisak SHA-256 %2").arg(tls->Port()).arg(tlsIdentity->Fingerprint()));
    if (settings.Tls.Require)
        server->PlainRefusal = ChatCommand::TlsOnly(tls->Port());
}

void Relay::tellPages()
{
    if (!tlsIdentity)
        return;
    const quint16 securePage = webTls ? webTls->Port() : 0;
    for (WebServer *page : QList<WebServer *>{web, webTls} + morePages)
        if (page)
            page->SetTls(tlsIdentity->Fingerprint(), securePage);
}

QString Relay::TlsCaption() const
{
    if (!tls)
        return {};
    return tr("TLS port:%1 SHA-256 %2").arg(tls->Port()).arg(tlsIdentity->Fingerprint());
}

quint16 Relay::TlsPort() const
{
    return tls ? tls->Port() : 0;
}

int Relay::Connections() const
{
    return server->Socket->ActiveConnections();
}

QList<RoomPeer *> Relay::Peers() const
{
    QList<RoomPeer *> peers;
    for (int i = 0; i < server->Socket->ActiveConnections(); ++i)
        peers.append(server->Socket->Connections[i]);
    return peers;
}

void Relay::clientConnect(RoomPeer *socket)
{
    // Nobody in the room hears of it before it has given the passphrase.
    if (gate)
        gate->Arrived(socket, socket->Origin());
    else
        enter(socket);
    emit ConnectionsChanged(Connections());
    churned();
}

void Relay::admitted(RoomPeer *socket)
{
    enter(socket);
    // What it sent after the passphrase (its name, a catch-up) is the room's:
    // the rest of the read it gave it in, or a read of its own.
    if (pushing == socket)
        room->ReadBegins(socket);
    else
        clientRead(socket);
}

void Relay::enter(RoomPeer *socket)
{
    relay({room->Joined(socket)});
    room->Greet(socket);
    if (history->Keeping()) {
        // What the room sends it meanwhile waits for its history, which ends
        // where the waiting began: each line comes once, one way or the other.
        undecided.insert(socket, hold(socket));
        QTimer::singleShot(CatchUpWaitMs, socket->Lifetime(), [this, socket] { waitForCatchUp(socket, 1); });
    }
}

void Relay::clientDisconnect(RoomPeer *socket, const QString &unfinished)
{
    if (outside(socket)) {
        gate->Left(socket);
        emit ConnectionsChanged(Connections());
        churned();
        return;
    }
    undecided.remove(socket);
    catching.remove(socket);
    relay(room->Left(socket, unfinished));
    emit ConnectionsChanged(Connections());
    churned();
}

void Relay::clientRead(RoomPeer *socket)
{
    RoomPeer *const outer = std::exchange(pushing, socket);
    socket->PushLines(*this);
    pushing = outer;
}

bool Relay::WholeReads() const
{
    return room->Legacy();
}

// A line from a connection still outside the passphrase gate is the
// gate's; once it is let in, the rest of the same read is the room's.
bool Relay::outside(const RoomPeer *peer) const
{
    return gate && gate->Outside(peer);
}

qint64 Relay::ReadBegins(RoomPeer *from)
{
    if (outside(from))
        return gate->ReadBegins(from);
    return room->ReadBegins(from);
}

LineSink::Answer Relay::Push(RoomPeer *from, const QString &line, LineSplitter::Piece piece, Pacing &pace,
                             Budget &budget)
{
    if (outside(from))
        return gate->Push(from, line, piece);
    return room->Take(from, line, piece, pace, budget, made);
}

LineSink::Answer Relay::TextRoom(RoomPeer *from, Pacing &pace, const Budget &budget, qint64 &most)
{
    if (outside(from))
        return gate->TextRoom(from, most);
    return room->TextRoom(from, pace, budget, most);
}

LineSink::Answer Relay::PushText(RoomPeer *from, const QString &text, Budget &budget)
{
    if (outside(from))
        return gate->PushText(from, text);
    return room->TakeText(from, text, budget, made);
}

void Relay::ReadDone(RoomPeer *socket)
{
    // Nothing of one outside reaches the room.
    if (outside(socket) && made.isEmpty())
        return;
    // The lines of one read go out together; a catch-up is answered in its
    // place among them.
    QList<ChatRoom::Line> lines = std::exchange(made, {});
    qsizetype from = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        ChatRoom::Line &line = lines[i];
        if (line.Type == ChatRoom::Line::Kind::CatchUp) {
            room->Deliver(lines.mid(from, i - from));
            from = i + 1;
            catchUp(socket, line.After);
            continue;
        }
        // It said something else first: it is a newcomer.
        if (undecided.contains(socket))
            sendNewcomerHistory(socket);
        record(line);
    }
    room->Deliver(from == 0 ? lines : lines.mid(from));
}

void Relay::record(ChatRoom::Line &line)
{
    if (line.Logged())
        emit Logged(line.Log);
    if (!line.Kept() || room->Legacy())
        return;
    KeptLine kept;
    kept.TimeMs = QDateTime::currentMSecsSinceEpoch();
    kept.Sender = line.From;
    kept.Name = line.Name;
    kept.Text = line.Text;
    kept.Rename = line.Type == ChatRoom::Line::Kind::Renamed;
    const qint64 number = history->Keep(std::move(kept));
    // Built only when somebody reads numbers: most peers take the line as is.
    if (room->AnyNumbered())
        line.Numbered = room->Encode(HistoryLine::Numbered(number, line.Wire));
}

qint64 Relay::hold(RoomPeer *socket)
{
    // Lines are numbered as they are kept and sent to the room's queues in
    // the same pass, so nothing numbered up to here is still on its way.
    room->Hold(socket);
    return history->Last();
}

void Relay::waitForCatchUp(RoomPeer *socket, int tries)
{
    if (!undecided.contains(socket))
        return;
    // What it sent may be its request, not read yet: the read decides.
    if (tries < 10 && socket->InputWaiting()) {
        QTimer::singleShot(CatchUpWaitMs, socket->Lifetime(), [this, socket, tries] { waitForCatchUp(socket, tries + 1); });
        return;
    }
    sendNewcomerHistory(socket);
}

void Relay::appendHistory(QByteArray &out, const QList<KeptLine> &lines) const
{
    for (const KeptLine &line : lines)
        out += room->Encode(ChatHistory::Shown(line));
}

QByteArray Relay::historyEnd() const
{
    return historyEnd(history->Last());
}

QByteArray Relay::historyEnd(qint64 last) const
{
    return room->Encode(HistoryLine::End(last));
}

void Relay::sendNewcomerHistory(RoomPeer *socket)
{
    // Held since it came, its history ends there; else (asked for later)
    // it ends now.
    const qint64 upTo = undecided.contains(socket) ? undecided.take(socket) : history->Last();
    // The same bytes for every newcomer held at the same number (for at
    // most a minute, for the lines that grew too old): one piece that all
    // their queues share, however many come.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (newcomerBytes.isEmpty() || newcomerLast != upTo || now - newcomerMade > 60000) {
        newcomerBytes.clear();
        appendHistory(newcomerBytes, history->Recent(now, upTo));
        newcomerBytes += historyEnd(upTo);
        newcomerLast = upTo;
        newcomerMade = now;
    }
    socket->SendText(newcomerBytes, std::max(1, Connections()));
    room->Release(socket);
}

void Relay::catchUp(RoomPeer *socket, std::optional<qint64> after)
{
    // Keeping nothing, there is nothing to catch up on, nor a number worth
    // sending with every line.
    if (!history->Keeping()) {
        socket->SendText(historyEnd());
        return;
    }
    // One at a time: the one under way brings it everything anyway. One
    // being let go gets nothing more.
    if (catching.contains(socket) || !socket->Connected())
        return;
    room->SetNumbered(socket);
    if (!after) {
        // From now on, numbered; what came before, as to any newcomer.
        if (undecided.contains(socket))
            return sendNewcomerHistory(socket);
        socket->SendText(historyEnd());
        return;
    }
    // It has seen numbers this relay never gave (its file is new, or lost
    // its last lines): they say nothing of what it missed here, so it is
    // shown what a newcomer is, and its end tells it where numbers are.
    if (*after > history->Last())
        return sendNewcomerHistory(socket);
    CatchingUp state;
    state.After = *after;
    state.UpTo = undecided.contains(socket) ? undecided.take(socket) : hold(socket);
    state.PageLines = history->PageLines();
    state.WindowStart = FlowControl::Now();
    state.WrittenAtWindowStart = socket->Written();
    catching.insert(socket, std::move(state));
    continueCatchUp(socket);
}

void Relay::finishCatchUp(RoomPeer *socket, const QByteArray &last)
{
    const qint64 upTo = catching.take(socket).UpTo;
    socket->SendText(last + historyEnd(upTo));
    room->Release(socket);
}

void Relay::continueCatchUp(RoomPeer *socket)
{
    const auto found = catching.find(socket);
    if (found == catching.end())
        return;
    CatchingUp &state = *found;
    if (state.Asking)
        return;
    if (!socket->Connected()) {
        catching.erase(found);
        return;
    }
    const auto later = [this, socket](int ms) {
        QTimer::singleShot(ms, socket->Lifetime(), [this, socket] { continueCatchUp(socket); });
    };
    // A long one goes on, a slice at a time, as the connection takes it and
    // while the room's queues have room: a peer that asks and never reads
    // holds a slice and a page, not the whole history. One that takes
    // (nearly) nothing of it for a stall limit goes.
    const qint64 now = FlowControl::Now();
    const bool full = socket->Unsent() > CatchUpQueue;
    if (!full || now - state.WindowStart >= settings.Limits.StallLimitMs) {
        if (full && socket->Written() - state.WrittenAtWindowStart < FlowControl::DeadDrain)
            return catchUpStalled(socket);
        state.WindowStart = now;
        state.WrittenAtWindowStart = socket->Written();
    }
    if (room->Held(socket) > CatchUpHeld)
        return catchUpStalled(socket, true);
    if (full || socket->NearBudget())
        return later(20);

    QByteArray slice;
    while (slice.size() < CatchUpSlice) {
        if (state.Next < state.Page.size()) {
            const KeptLine &line = state.Page.at(state.Next++);
            if (line.Number <= state.After)
                continue;
            if (line.Number > state.UpTo)
                return finishCatchUp(socket, slice);
            slice += room->Encode(ChatHistory::Shown(line));
            state.After = line.Number;
            continue;
        }
        state.Page.clear();
        state.Next = 0;
        if (state.After >= state.UpTo)
            return finishCatchUp(socket, slice);
        QList<KeptLine> lines;
        if (history->InMemoryAfter(state.After, lines, state.StoreDone, state.UpTo)) {
            // Memory holds the rest, or all there is.
            if (lines.isEmpty())
                return finishCatchUp(socket, slice);
            state.Page = std::move(lines);
            continue;
        }
        socket->SendText(slice);
        return askStore(socket);
    }
    socket->SendText(slice);
    later(0);
}

void Relay::askStore(RoomPeer *socket)
{
    CatchingUp &state = catching[socket];
    // A few at a time ask the store: many peers asking at once would each
    // hold a page in memory before any of them is sent.
    state.Asking = true;
    if (asking.size() >= StoreAsks) {
        askWaiting.append(Watched(socket));
        return;
    }
    const quint64 request = history->Ask(state.After, state.PageLines);
    if (request == 0) {
        state.Asking = false;
        state.StoreDone = true;
        continueCatchUp(socket);
        return;
    }
    asking.insert(request, Watched(socket));
}

void Relay::askNext()
{
    while (asking.size() < StoreAsks && !askWaiting.isEmpty()) {
        RoomPeer *const socket = askWaiting.takeFirst().Get();
        if (socket && catching.contains(socket))
            askStore(socket);
    }
}

void Relay::found(quint64 request, const QList<KeptLine> &lines)
{
    RoomPeer *const socket = asking.take(request).Get();
    const auto next = qScopeGuard([this] { askNext(); });
    // Gone meanwhile, or no longer in the room.
    if (!socket || !catching.contains(socket))
        return;
    CatchingUp &state = catching[socket];
    state.Asking = false;
    // Nothing more in the store: the rest, if any, is in memory.
    state.StoreDone = lines.isEmpty();
    // The next page about PageBytes, however long these lines were.
    qint64 bytes = 0;
    for (const KeptLine &line : lines)
        bytes += ChatHistory::BytesOf(line);
    if (!lines.isEmpty())
        state.PageLines = int(std::clamp<qint64>(qint64(lines.size()) * ChatHistory::PageBytes / std::max<qint64>(1, bytes),
                                                 1, ChatHistory::Page));
    state.Page = lines;
    state.Next = 0;
    continueCatchUp(socket);
}

void Relay::catchUpStalled(RoomPeer *socket, bool behindRoom)
{
    catching.remove(socket);
    const int seconds = std::max(1, settings.Limits.StallLimitMs / 1000);
    const int megabytes = int(CatchUpHeld / (1024 * 1024));
    emit Logged(behindRoom ? tr("konekcija %1 puštena: ne stiže istoriju koju je tražila (dok je prima, razgovor "
                                "koji je čeka prešao je %2 MB)")
                                 .arg(socket->Handle())
                                 .arg(megabytes)
                           : tr("konekcija %1 puštena: ne prima istoriju koju je tražila (%2 s gotovo ništa)")
                                 .arg(socket->Handle())
                                 .arg(seconds));
    // Behind what it has not read, and before the end: if it reads again,
    // it knows why the history stopped. Let go after a stall limit more in
    // any case.
    const QString why = behindRoom ? QStringLiteral("istorija prekinuta: razgovor koji čeka prešao je %1 MB; "
                                                    "pošaljite ponovo /posle").arg(megabytes)
                                   : QStringLiteral("istorija prekinuta: veza ne prima (%1 s gotovo ništa); "
                                                    "pošaljite ponovo /posle").arg(seconds);
    socket->SendText(room->Encode(RelayLine::Error(why)));
    socket->Close();
    QTimer::singleShot(FlowControl::StallLimitMs, socket->Lifetime(), [socket] { socket->Drop(); });
}

void Relay::RefreshAddress()
{
    server->Socket->LookupName(server->Socket->LocalHost(), [this](TInAddr found) {
        // Listening on an IPv4 address of its own (--listen), that is where
        // to connect, whatever the name resolves to.
        for (const QHostAddress &only : settings.Addresses) {
            if (only.protocol() != QAbstractSocket::IPv4Protocol || only == QHostAddress(QHostAddress::AnyIPv4))
                continue;
            const quint32 ip = only.toIPv4Address();
            found = {quint8(ip >> 24), quint8(ip >> 16), quint8(ip >> 8), quint8(ip)};
            break;
        }
        const QString line = AddressCaption(found, server->Socket->LocalPort());
        if (line != address) {
            address = line;
            emit AddressChanged(line);
        }
        QStringList pages;
        if (web)
            pages.append(WebServer::PageAddress(found, web->Port()));
        if (webTls)
            pages.append(WebServer::PageAddress(found, webTls->Port(), true));
        const QString page = pages.isEmpty() ? QString() : Relay::tr("Stranica: %1").arg(pages.join(QStringLiteral("  ")));
        if (page != pageAddress) {
            pageAddress = page;
            if (!page.isEmpty())
                emit PageAddressChanged(page);
        }
    });
}

void Relay::relay(QList<ChatRoom::Line> lines)
{
    for (ChatRoom::Line &line : lines)
        record(line);
    room->Deliver(lines);
}
