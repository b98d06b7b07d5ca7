#pragma once

#include "client/ClientOptions.h"
#include "core/base/Events.h"
#include "protocol/ChatRoster.h"
#include "protocol/CodePage.h"
#include "protocol/LineSplitter.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

class PassphraseKeyring;
class TClientSocket;
class TCustomWinSocket;
class TTimer;

// One client's conversation with a server, without a window: the
// connection and its reconnects, the name it gives (and the next one when
// that is taken), the passphrase (asked, kept in the keyring, given), what
// a server that keeps the conversation sent since the last line shown, and
// the TLS try with its pins (trust on first use, a changed certificate
// refused). It says what to show through its signals and asks the user
// through them; the answers come back through its methods.
class ClientSession : public QObject
{
    Q_OBJECT

public:
    explicit ClientSession(const ClientOptions &options, QObject *parent);
    ~ClientSession() override;

    // What a line to show is, for how it looks and whether it asks for
    // attention.
    enum class LineKind {
        // The session's own word on the connection, the name or the
        // passphrase.
        State,
        // What was said before this connection (dimmed), and the line
        // that closes it.
        History,
        // What this client said, coming back.
        Own,
        OwnPrivate,
        // What others said: to everyone, to this client alone, or naming it.
        Peer,
        PeerPrivate,
        Mention,
    };
    Q_ENUM(LineKind)

    // The life of the connection as the user sees it.
    enum class Life {
        // Nothing under way: at the start, closed by the user, or a connect
        // the user asked for failed.
        Closed,
        // A connect the user asked for: its failure goes to a box.
        Connecting,
        // A connect the reconnect timer started: its failure goes to the
        // log, and the next one is scheduled.
        Reconnecting,
        Connected,
        // The server went away: the reconnect timer runs.
        Waiting,
    };
    Q_ENUM(Life)
    Life CurrentLife() const { return life; }

    // What is kept of a line from the server, in characters: one that has
    // not ended when it passes this is shown cut, and the rest dropped.
    static constexpr qsizetype LongestLine = 1024 * 1024;
    // Reconnect delays: 1, 2, 4 ... seconds, at most this many.
    static constexpr int LongestDelay = 30;
    // Names tried after the remembered one is taken: "Ana (2)" and on.
    static constexpr int MostNames = 20;
    // The dimmed line between the history and what is said now.
    static const QString HistoryEnd;

    // The connection; its Address is what the user typed.
    TClientSocket *Socket = nullptr;
    // Tries the server again after it went away.
    TTimer *Reconnect = nullptr;

    // Connects to the socket's Address, or disconnects: the user's click.
    // It takes over from the automatic attempts.
    void Toggle();
    // What the user typed: a passphrase while the server keeps this client
    // outside, else a line. Throws Exception while not connected.
    void Send(const QString &text);
    // The answer to TrustAsked.
    void AnswerTrust(bool trusts);
    // The answers to PassphraseAsked.
    void GivePassphrase(const QString &passphrase, bool remember);
    void RefusePassphrase();
    // What the network announces of a server, by its name.
    void Announce(const QString &name, const QString &host, quint16 port, const QString &fingerprint,
                  quint16 tlsPort);
    void Withdraw(const QString &name);
    void ReconnectTimer(TObject *Sender);

    // Who is present on this connection.
    const ChatRoster &Present() const { return present; }

signals:
    void LineShown(const QString &line, ClientSession::LineKind kind);
    // byUser: the user asked for this connect, not the timer.
    void Connected(bool byUser);
    void Disconnected();
    // A connect failed: whatever was asked about it is moot.
    void ConnectFailed();
    void PresentChanged(const QStringList &names);
    // A server seen for the first time over TLS: trust its certificate?
    // Asked from the message loop; the connection reads nothing meanwhile.
    void TrustAsked(const QString &server, const QString &fingerprint);
    // The server wants a passphrase (why it asks again, empty the first
    // time); from the message loop.
    void PassphraseAsked(const QString &server, const QString &why, bool canRemember);
    // The server let this client in: the question is answered.
    void PassphraseAccepted();

private:
    void socketRead(TObject *Sender, TCustomWinSocket *Socket);
    void socketConnect(TObject *Sender, TCustomWinSocket *Socket);
    void socketDisconnect(TObject *Sender, TCustomWinSocket *Socket);
    void socketError(TObject *Sender, const QString &Message, bool &Handled);
    void socketCertificate(TObject *Sender, const QString &Fingerprint);

    void show(const QString &line, LineKind kind) { emit LineShown(line, kind); }
    void state(const QString &text) { show(text, LineKind::State); }
    void showPresent();
    void prepareConnect();
    void trust(const QString &fingerprint);
    QString scheduleAttempt();
    bool ownNumberLine(const QString &line) const;
    bool ownLine(const QString &line);
    void sendLine(const QString &line);
    bool keptLine(QString &line);
    void showHistory(qint64 timeMs, const QString &line);
    void showLine(const QString &line);
    bool mentions(const QString &line) const;
    bool nameTaken(const QString &line);
    void nameConfirmed(const QString &name);
    // Says the first words of a connection: a catch-up, its name. Again
    // once a passphrase let it in, since what it said before reached
    // nobody.
    void askForMissed();
    void introduce();
    bool passphraseLine(const QString &line);
    void tlsOnlyLine(const QString &line);
    void askPassphrase(const QString &why);
    void sendPassphrase(const QString &passphrase, bool fromKeyring);
    void passphraseFound(const QString &server, const QString &passphrase, const QString &why);
    void passphraseKept(const QString &server, const QString &why);

    const ClientOptions options;
    PassphraseKeyring *keyring = nullptr;
    Life life = Life::Closed;
    // Reconnects since the last connection that was up.
    int attempt = 0;
    ChatRoster present;

    // What the session knows of a server ("host:port") that keeps the
    // conversation, for as long as it lives.
    struct History
    {
        // The highest message number shown from it.
        qint64 LastMessage = 0;
        // It has closed a history ("kraj istorije"): it asks for what came
        // after LastMessage on connecting.
        bool Keeps = false;
    };
    QHash<QString, History> histories;

    // Of the connection that is up; made anew on each connect.
    struct Connection
    {
        // Its server's entry in histories (looked up once, not for every
        // line: only a connect adds one, and takes the pointer anew).
        History *history = nullptr;
        // Known from the first read: whether the server ends its lines
        // (and so knows names) or relays every read as it came.
        bool ServerKnown = false;
        bool ServerLines = false;
        // Its reads, decoded and cut into lines here.
        CodePage::Decoder Decoder;
        LineSplitter Splitter;
        // Whether "/posle" went out, and whether a line of history was
        // shown since the last "kraj istorije".
        bool CatchUpSent = false;
        bool HistoryShown = false;
        // The number it asked after, until its history ended, and the
        // kept lines it was sent at or below it (time, line): seen before,
        // unless the history ends below that number, when the server
        // numbers anew (a new file) and they are what was said there since.
        qint64 AskedAfter = -1;
        QList<std::pair<qint64, QString>> BelowAsked;
        // The prefix ("N: ") the server put before what was last sent when
        // it came back: the lines of this connection.
        QString OwnPrefix;
        // A passphrase went out and no answer came yet; the user asked to
        // keep it; the server asked for one and has not let it in yet.
        bool PassphraseSent = false;
        bool RememberPassphrase = false;
        bool Outside = false;
    };
    Connection connection;

    // The name given on connecting (the remembered one, or after it was
    // taken "Ana (2)" and on), until the server confirms one.
    QString rememberedName;
    QString triedName;
    int nameTry = 0;

    // The passphrase of the server this session is connected to, for its
    // reconnects, in memory only; whether the keyring gave it, and whether
    // the keyring is known not to answer.
    QString passphraseServer;
    QString passphrase;
    bool passphraseFromKeyring = false;
    bool noKeyring = false;

    // What the network announces of each server found, by name.
    struct Announcement
    {
        QString Host;
        quint16 Port = 0;
        QString Fingerprint;
        quint16 TlsPort = 0;
    };
    QHash<QString, Announcement> announcements;
    // The TLS port a server's plain port named when it refused a plain
    // connection, by that plain "host:port".
    QHash<QString, quint16> tlsOnly;
    // Of the connect under way: its server's pin ("host:tlsport"), the
    // typed address it stands for ("host:port"), and the fingerprint the
    // network announced for it.
    QString pinKey;
    QString addressKey;
    QString announcedFingerprint;
};
