#include "Relay.h"

#include "AddressCaption.h"
#include "ChatCommand.h"
#include "ChatHistory.h"
#include "Fire.h"
#include "FlowControl.h"
#include "HistoryLine.h"
#include "HistoryOptions.h"
#include "PassphraseGate.h"
#include "ServiceAnnouncer.h"
#include "TCustomWinSocket.h"
#include "TServerSocket.h"
#include "TServerWinSocket.h"
#include "TTimer.h"
#include "TlsIdentity.h"
#include "TlsListener.h"
#include "WebServer.h"
#include "Exception.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <malloc.h>
#include <sys/ioctl.h>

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
    server = new TServerSocket(this, settings.Limits, settings.Legacy);
    connect(server, &TServerSocket::ClientConnected, this, Slot(this, &Relay::clientConnect));
    connect(server, &TServerSocket::ClientDisconnected, this, Slot(this, &Relay::clientDisconnect));
    connect(server, &TServerSocket::ClientRead, this, Slot(this, &Relay::clientRead));
    room = new ChatRoom(&FlowControl::Now, settings.Legacy, settings.Limits, this);
    history = new ChatHistory(this);
    connect(history, &ChatHistory::Found, this, &Relay::found);
    connect(history, &ChatHistory::Failed, this, &Relay::Logged);
    if (!settings.PassphraseDigest.isEmpty()) {
        gate = new PassphraseGate(settings.PassphraseDigest, settings.Limits, room, this);
        connect(gate, &PassphraseGate::Logged, this, &Relay::Logged);
        connect(gate, &PassphraseGate::Admitted, this, &Relay::admitted);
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

void Relay::Listen(quint16 port)
{
    openHistory();
    server->Port = port;
    server->Addresses = settings.Addresses;
    server->SetActive(true);
    addressTimer->SetEnabled(true);
    RefreshAddress();
    announce();
}

void Relay::Adopt(const QList<qintptr> &descriptors)
{
    openHistory();
    for (const qintptr descriptor : descriptors)
        server->Adopt(descriptor);
    addressTimer->SetEnabled(true);
    RefreshAddress();
    // Socket-activated, as the packaged daemon is: found on the network too.
    if (!descriptors.isEmpty())
        announce();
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

WebServer *Relay::servePages(quint16 port, const QSslConfiguration *secure, QString &why)
{
    const QList<QHostAddress> on = settings.Addresses.isEmpty() ? QList<QHostAddress>{QHostAddress::Any}
                                                                : settings.Addresses;
    QList<WebServer *> made;
    for (const QHostAddress &address : on) {
        made.append(new WebServer(server, this, secure));
        why = made.constLast()->Listen(made.size() == 1 ? port : made.constFirst()->Port(), address);
        if (!why.isEmpty()) {
            if (!settings.Addresses.isEmpty())
                why = QStringLiteral("%1: %2").arg(address.toString(), why);
            qDeleteAll(made);
            return nullptr;
        }
    }
    morePages += made.mid(1);
    return made.constFirst();
}

void Relay::ListenWeb(quint16 port)
{
    const bool any = settings.WebPortChoice == RelaySettings::PortChoice::Any;
    // The page speaks the words of the lines, which the old format has not.
    if ((port == 0 && !any) || room->Legacy() || web)
        return;
    QString failed;
    web = servePages(any ? 0 : port, nullptr, failed);
    if (!web) {
        unavailable(settings.WebPortChoice, Relay::tr("Stranica za pregledač nije dostupna: port %1 (%2).")
                                                .arg(any ? QStringLiteral("any") : QString::number(port), failed));
        return;
    }
    if (announcer)
        announcer->SetPagePort(web->Port());
    tellPages();
    RefreshAddress();
}

void Relay::AdoptWeb(qintptr descriptor)
{
    if (room->Legacy() || web)
        return;
    web = new WebServer(server, this);
    try {
        web->Adopt(descriptor);
    } catch (...) {
        delete std::exchange(web, nullptr);
        throw;
    }
    if (announcer)
        announcer->SetPagePort(web->Port());
    tellPages();
    RefreshAddress();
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

void Relay::ListenTls(quint16 port, quint16 webPort)
{
    const bool any = settings.TlsPortChoice == RelaySettings::PortChoice::Any;
    if ((port == 0 && !any) || tls)
        return;
    const QSslConfiguration configuration = identity().ServerConfiguration();
    const QList<QHostAddress> on = settings.Addresses.isEmpty() ? QList<QHostAddress>{QHostAddress::Any}
                                                                : settings.Addresses;
    QList<TlsListener *> made;
    try {
        for (const QHostAddress &address : on) {
            made.append(new TlsListener(server, configuration, settings.Limits, this));
            try {
                made.constLast()->Listen(made.size() == 1 ? (any ? 0 : port) : made.constFirst()->Port(), address);
            } catch (const Exception &e) {
                throw Exception(settings.Addresses.isEmpty() ? e.Message
                                                             : QStringLiteral("%1 (%2)").arg(e.Message, address.toString()));
            }
        }
        tls = made.takeFirst();
        moreTls = made;
    } catch (const Exception &e) {
        qDeleteAll(made);
        unavailable(settings.TlsPortChoice, e.Message);
    }
    if (tls)
        tlsStarted();
    // Without its default TLS port the encrypted page may still be had.
    const bool anyPage = settings.WebTlsPortChoice == RelaySettings::PortChoice::Any;
    // The page speaks the words of the lines, which the old format has not.
    if ((webPort == 0 && !anyPage) || room->Legacy() || webTls)
        return;
    QString failed;
    webTls = servePages(anyPage ? 0 : webPort, &configuration, failed);
    if (!webTls) {
        unavailable(settings.WebTlsPortChoice,
                    tr("Šifrovana stranica za pregledač nije dostupna: port %1 (%2).")
                        .arg(anyPage ? QStringLiteral("any") : QString::number(webPort), failed));
        return;
    }
    webTlsStarted();
}

void Relay::AdoptTls(qintptr descriptor, qintptr webDescriptor)
{
    if (tls)
        return;
    const QSslConfiguration configuration = identity().ServerConfiguration();
    tls = new TlsListener(server, configuration, settings.Limits, this);
    try {
        tls->Adopt(descriptor);
    } catch (...) {
        delete std::exchange(tls, nullptr);
        throw;
    }
    tlsStarted();
    if (webDescriptor < 0 || room->Legacy())
        return;
    webTls = new WebServer(server, this, &configuration);
    try {
        webTls->Adopt(webDescriptor);
    } catch (...) {
        delete std::exchange(webTls, nullptr);
        throw;
    }
    webTlsStarted();
}

void Relay::tlsStarted()
{
    const QString fingerprint = tlsIdentity->Fingerprint();
    emit Logged(tr("TLS: port %1, otisak SHA-256 %2").arg(tls->Port()).arg(fingerprint));
    if (settings.Tls.Require)
        server->PlainRefusal = ChatCommand::TlsOnly(tls->Port());
    if (announcer)
        announcer->SetTls(tls->Port(), fingerprint);
    tellPages();
}

void Relay::webTlsStarted()
{
    tellPages();
    RefreshAddress();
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

void Relay::clientConnect(TCustomWinSocket *socket)
{
    // Nobody in the room hears of it before it has given the passphrase.
    if (gate)
        gate->Arrived(socket, socket->Origin);
    else
        enter(socket);
    emit ConnectionsChanged(Connections());
    churned();
}

void Relay::admitted(TCustomWinSocket *socket)
{
    enter(socket);
    // What it sent after the passphrase (its name, a catch-up) is the room's.
    clientRead(socket);
}

void Relay::enter(TCustomWinSocket *socket)
{
    relay(room->Joined(socket));
    room->Greet(socket);
    if (history->Keeping()) {
        // What the room sends it meanwhile waits for its history.
        room->Hold(socket);
        undecided.insert(socket);
        QTimer::singleShot(CatchUpWaitMs, socket, [this, socket] { waitForCatchUp(socket, 1); });
    }
}

void Relay::clientDisconnect(TCustomWinSocket *socket)
{
    if (gate && gate->Outside(socket)) {
        gate->Left(socket);
        emit ConnectionsChanged(Connections());
        churned();
        return;
    }
    undecided.remove(socket);
    catching.remove(socket);
    for (const ChatRoom::Line &line : room->Left(socket))
        relay(line);
    emit ConnectionsChanged(Connections());
    churned();
}

void Relay::clientRead(TCustomWinSocket *socket)
{
    if (gate && gate->Outside(socket))
        return gate->Read(socket);
    // The lines of one read go out together (converted once), one write
    // per connection rather than one per line; an answer to the sender alone goes out in
    // its place among them.
    QByteArray bytes, numbered;
    for (const ChatRoom::Line &line : room->Read(socket)) {
        if (line.CatchUp) {
            room->SendToAll(std::exchange(bytes, {}), std::exchange(numbered, {}));
            catchUp(socket, line.After);
            continue;
        }
        // It said something else first: it is a newcomer.
        if (undecided.contains(socket))
            sendNewcomerHistory(socket);
        if (line.Only) {
            room->SendToAll(std::exchange(bytes, {}), std::exchange(numbered, {}));
            room->Answer(line);
            continue;
        }
        // Never kept nor numbered; the log notes who wrote to whom.
        if (line.To) {
            room->SendToAll(std::exchange(bytes, {}), std::exchange(numbered, {}));
            emit Logged(line.Log);
            room->SendPrivately(socket, line);
            continue;
        }
        emit Logged(line.Log);
        keep(line, numbered);
        bytes += room->BytesOf(line);
    }
    room->SendToAll(bytes, numbered);
}

void Relay::keep(const ChatRoom::Line &line, QByteArray &numbered)
{
    if (!line.Keep || room->Legacy()) {
        if (room->AnyNumbered())
            numbered += room->BytesOf(line);
        return;
    }
    KeptLine kept;
    kept.TimeMs = QDateTime::currentMSecsSinceEpoch();
    kept.Sender = line.From;
    kept.Name = line.Name;
    kept.Text = line.Text;
    kept.Rename = line.Rename;
    const qint64 number = history->Keep(std::move(kept));
    // Built only when somebody reads numbers: most peers take the line as is.
    if (room->AnyNumbered())
        numbered += room->Encode(HistoryLine::Numbered(number, line.Wire));
}

void Relay::waitForCatchUp(TCustomWinSocket *socket, int tries)
{
    if (!undecided.contains(socket))
        return;
    // What it sent may be its request, not read yet: the read decides.
    int waiting = 0;
    if (tries < 10 && (socket->Unread() > 0 || (::ioctl(int(socket->Handle()), FIONREAD, &waiting) == 0 && waiting > 0))) {
        QTimer::singleShot(CatchUpWaitMs, socket, [this, socket, tries] { waitForCatchUp(socket, tries + 1); });
        return;
    }
    sendNewcomerHistory(socket);
}

qsizetype Relay::appendHistory(QByteArray &out, const QList<KeptLine> &lines, qint64 most) const
{
    qsizetype taken = 0;
    while (taken < lines.size() && out.size() < most)
        out += room->Encode(ChatHistory::Shown(lines.at(taken++)));
    return taken;
}

QByteArray Relay::historyEnd() const
{
    return room->Encode(HistoryLine::End(history->Last()));
}

void Relay::sendNewcomerHistory(TCustomWinSocket *socket)
{
    undecided.remove(socket);
    // The same bytes for every newcomer until a line is kept (or a minute
    // has passed, for the lines that grew too old): one piece that all
    // their queues share, however many come.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (newcomerBytes.isEmpty() || newcomerLast != history->Last() || now - newcomerMade > 60000) {
        newcomerBytes.clear();
        appendHistory(newcomerBytes, history->Recent(now));
        newcomerBytes += historyEnd();
        newcomerLast = history->Last();
        newcomerMade = now;
    }
    socket->SendText(newcomerBytes, std::max(1, Connections()));
    room->Release(socket);
}

void Relay::catchUp(TCustomWinSocket *socket, std::optional<qint64> after)
{
    // Keeping nothing, there is nothing to catch up on, nor a number worth
    // sending with every line.
    if (!history->Keeping()) {
        socket->SendText(historyEnd());
        return;
    }
    // One at a time: the one under way brings it everything anyway.
    if (catching.contains(socket))
        return;
    room->SetNumbered(socket);
    if (!after) {
        // From now on, numbered; what came before, as to any newcomer.
        if (undecided.contains(socket))
            return sendNewcomerHistory(socket);
        socket->SendText(historyEnd());
        return;
    }
    undecided.remove(socket);
    room->Hold(socket);
    catching.insert(socket);
    continueCatchUp(socket, *after);
}

void Relay::finishCatchUp(TCustomWinSocket *socket, const QByteArray &last)
{
    socket->SendText(last + historyEnd());
    catching.remove(socket);
    room->Release(socket);
}

void Relay::continueCatchUp(TCustomWinSocket *socket, qint64 after, bool storeDone)
{
    if (!catching.contains(socket))
        return;
    // A long one goes on, a slice at a time, as the connection takes it and
    // while the room's queues have room: a peer that asks and never reads
    // holds one slice, not the whole history.
    const FlowControl *flow = socket->Flow();
    if (socket->Unsent() > CatchUpQueue || (flow && flow->NearBudget())) {
        QTimer::singleShot(20, socket, [this, socket, after, storeDone] { continueCatchUp(socket, after, storeDone); });
        return;
    }
    QList<KeptLine> lines;
    if (history->InMemoryAfter(after, lines, storeDone)) {
        QByteArray slice;
        const qsizetype taken = appendHistory(slice, lines, CatchUpSlice);
        if (taken == lines.size())
            return finishCatchUp(socket, slice);
        socket->SendText(slice);
        const qint64 next = lines.at(taken - 1).Number;
        QTimer::singleShot(0, socket, [this, socket, next, storeDone] { continueCatchUp(socket, next, storeDone); });
        return;
    }
    // A few at a time ask the store: many peers asking at once would each
    // hold a page in memory before any of them is sent.
    if (asking.size() >= StoreAsks) {
        askWaiting.append({socket, after});
        return;
    }
    const quint64 request = history->Ask(after);
    if (request == 0)
        return finishCatchUp(socket, {});
    asking.insert(request, {socket, after});
}

void Relay::askNext()
{
    while (asking.size() < StoreAsks && !askWaiting.isEmpty()) {
        const auto [socket, after] = askWaiting.takeFirst();
        if (socket)
            continueCatchUp(socket, after);
    }
}

void Relay::found(quint64 request, const QList<KeptLine> &lines)
{
    const auto asked = asking.take(request);
    const auto next = qScopeGuard([this] { askNext(); });
    TCustomWinSocket *socket = asked.first;
    // Gone meanwhile, or no longer in the room.
    if (!socket || !catching.contains(socket))
        return;
    QByteArray page;
    appendHistory(page, lines);
    socket->SendText(page);
    // Nothing more in the store: the rest, if any, is in memory.
    continueCatchUp(socket, lines.isEmpty() ? asked.second : lines.constLast().Number, lines.isEmpty());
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

void Relay::relay(const ChatRoom::Line &line)
{
    emit Logged(line.Log);
    if (!line.Keep)
        return room->Send(line);
    // The last words of one that left.
    QByteArray numbered;
    keep(line, numbered);
    room->SendToAll(room->BytesOf(line), numbered);
}
