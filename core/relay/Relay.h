#pragma once

#include "core/room/ChatRoom.h"

#include "core/history/KeptLine.h"
#include "core/relay/Endpoint.h"
#include "core/relay/RelaySettings.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class ChatHistory;
class QSslConfiguration;
class PassphraseGate;
class ServiceAnnouncer;
class RoomPeer;
class TServerSocket;
class TTimer;
class TlsIdentity;
class TlsListener;
class WebServer;

// The relay with no window: listens, announces every connection that comes
// and goes, and relays every read, behind its connection number, to every
// connection. Each relay line is logged before it is sent; the log is the
// stream of Logged lines, for whatever sinks subscribe to it. It keeps the
// conversation (when its settings name a file): a newcomer is shown the
// latest of it, and a peer that asks gets what it missed.
class Relay : public QObject, private LineSink
{
    Q_OBJECT

public:
    explicit Relay(const RelaySettings &settings, QObject *parent = nullptr);
    ~Relay() override;

    // Starts every row of the table (Endpoint::FromSettings, or the
    // sockets systemd handed over), in the order of their kinds, and
    // announces the server on the network unless that is turned off. A
    // port that cannot be had throws Exception, unless it was only the
    // default: that is said in the log, and the rest goes on.
    void Start(QList<Endpoint> endpoints);
    WebServer *Web() const { return web; }
    // "TLS port:992 SHA-256 AB:CD:...", while TLS is served; empty otherwise.
    QString TlsCaption() const;
    quint16 TlsPort() const;
    int Connections() const;
    // Every connection, in the order they came (whether in the room yet
    // or still outside, giving the passphrase).
    QList<RoomPeer *> Peers() const;
    // How long a newcomer's history waits for the peer to ask for what it
    // missed instead, as a client window that comes back does at once.
    static constexpr int CatchUpWaitMs = 5;
    // A catch-up goes on while its connection has less than this queued.
    static constexpr qint64 CatchUpQueue = 512 * 1024;
    // What one step of a catch-up sends at most.
    static constexpr qint64 CatchUpSlice = 64 * 1024;
    // What the room may say meanwhile, held for a catch-up, before its
    // peer is let go for not keeping up.
    static constexpr qint64 CatchUpHeld = 8 * 1024 * 1024;
    // Catch-ups that may wait for the store at once.
    static constexpr int StoreAsks = 4;

    TServerSocket *Server() const { return server; }
    ChatRoom *Room() const { return room; }
    TTimer *AddressTimer() const { return addressTimer; }
    ServiceAnnouncer *Announcer() const { return announcer; }
    // Looks up the address again (the timer does, every second); a change
    // comes as AddressChanged.
    void RefreshAddress();

signals:
    void Logged(const QString &line);
    // "Adresa: A port:P", when it is first known and whenever it changes.
    void AddressChanged(const QString &line);
    // "Stranica: http://A:P/", likewise, while the page is served.
    void PageAddressChanged(const QString &line);
    // After every connection that comes or goes.
    void ConnectionsChanged(int count);

private:
    void clientConnect(RoomPeer *socket);
    // Into the room: its join, its greeting, its history.
    void enter(RoomPeer *socket);
    void admitted(RoomPeer *socket);
    void clientDisconnect(RoomPeer *socket, const QString &unfinished);
    void clientRead(RoomPeer *socket);
    // Where its sessions push their lines: the room's, collected over one
    // read and sent out together at its end.
    bool WholeReads() const override;
    qint64 ReadBegins(RoomPeer *from) override;
    Answer Push(RoomPeer *from, const QString &line, LineSplitter::Piece piece, Pacing &pace, Budget &budget) override;
    Answer TextRoom(RoomPeer *from, Pacing &pace, const Budget &budget, qint64 &most) override;
    Answer PushText(RoomPeer *from, const QString &text, Budget &budget) override;
    void ReadDone(RoomPeer *from) override;
    // Logs and keeps lines as their kinds say, then has the room send them.
    void relay(QList<ChatRoom::Line> lines);
    void record(ChatRoom::Line &line);
    // Still outside the passphrase gate, where there is one.
    bool outside(const RoomPeer *peer) const;
    void churned();
    // A port that cannot be had: the log's, when it was only the default;
    // thrown, when the user asked for it.
    void unavailable(RelaySettings::PortChoice choice, const QString &why);
    // One row of the table.
    void start(const Endpoint &endpoint);
    void startChat(const Endpoint &endpoint);
    // The page, or the encrypted one, as its row says.
    void startPage(const Endpoint &endpoint);
    void startTls(const Endpoint &endpoint);
    // Pages (secure: over HTTPS) on the row's port at each of its
    // addresses, all on the first one's port, or on its socket; the first,
    // or null (and why not) when its port cannot be had.
    WebServer *startPages(const Endpoint &endpoint, const QSslConfiguration *secure, QString &why);
    void openHistory();
    // The certificate and key, loaded (or made) once.
    const TlsIdentity &identity();
    // What a TLS listener, once it listens, changes around it.
    void tlsStarted();
    // The pages say where the encrypted page is, and the fingerprint.
    void tellPages();
    // Announces the server on the network, unless told not to.
    void announce();
    // From now on what the room sends it waits; its history ends at the
    // number kept last until then, and what comes after comes live.
    qint64 hold(RoomPeer *socket);
    void waitForCatchUp(RoomPeer *socket, int tries);
    void sendNewcomerHistory(RoomPeer *socket);
    void catchUp(RoomPeer *socket, std::optional<qint64> after);
    void continueCatchUp(RoomPeer *socket);
    void finishCatchUp(RoomPeer *socket, const QByteArray &last);
    // It took (nearly) nothing of its catch-up for a stall limit, or the
    // room said more meanwhile than may wait for it: told, and let go.
    void catchUpStalled(RoomPeer *socket, bool behindRoom = false);
    void askStore(RoomPeer *socket);
    void askNext();
    void found(quint64 request, const QList<KeptLine> &lines);
    // Appends history lines as they are shown.
    void appendHistory(QByteArray &out, const QList<KeptLine> &lines) const;
    // The line that closes a history: the last number given, or the one
    // it was held at.
    QByteArray historyEnd() const;
    QByteArray historyEnd(qint64 last) const;

    const RelaySettings settings;
    TServerSocket *server = nullptr;
    ChatRoom *room = nullptr;
    TTimer *addressTimer = nullptr;
    ServiceAnnouncer *announcer = nullptr;
    ChatHistory *history = nullptr;
    // Where a passphrase is asked for: who has not given it yet.
    PassphraseGate *gate = nullptr;
    // The connection whose read is being pushed.
    RoomPeer *pushing = nullptr;
    // What the read being pushed made so far.
    QList<ChatRoom::Line> made;
    // Newcomers not yet shown their history (they may still ask to catch
    // up), with the number their history ends at.
    QHash<const RoomPeer *, qint64> undecided;
    // What the latest newcomer was shown, up to which number, and when it
    // was made.
    QByteArray newcomerBytes;
    qint64 newcomerLast = -1;
    qint64 newcomerMade = 0;
    // A catch-up under way: what it has been sent, where it ends (what
    // the room said since is held and comes live), the page from the
    // store it is being sent, and how fast its peer takes it.
    struct CatchingUp
    {
        qint64 After = 0;
        qint64 UpTo = 0;
        QList<KeptLine> Page;
        qsizetype Next = 0;
        int PageLines = 0;
        bool StoreDone = false;
        bool Asking = false;
        qint64 WindowStart = 0;
        qint64 WrittenAtWindowStart = 0;
    };
    QHash<const RoomPeer *, CatchingUp> catching;
    // Catch-ups asking the store, and those waiting for their turn.
    // A peer waited for: null once it has gone.
    struct Watched
    {
        explicit Watched(RoomPeer *peer = nullptr);
        RoomPeer *Get() const { return alive ? peer : nullptr; }
        RoomPeer *peer = nullptr;
        QPointer<QObject> alive;
    };
    QHash<quint64, Watched> asking;
    QList<Watched> askWaiting;
    QString address;
    WebServer *web = nullptr;
    std::unique_ptr<TlsIdentity> tlsIdentity;
    TlsListener *tls = nullptr;
    WebServer *webTls = nullptr;
    // The same ports on the settings' further addresses.
    QList<TlsListener *> moreTls;
    QList<WebServer *> morePages;
    QString pageAddress;
    // Started by every connection that comes or goes; runs out once they
    // have been quiet a while.
    QTimer settled;
    QElapsedTimer sinceTrim;
};
