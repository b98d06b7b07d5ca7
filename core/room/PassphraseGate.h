#pragma once

#include "Pacing.h"
#include "RelayLimits.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

class ChatRoom;
class TCustomWinSocket;

// Keeps newcomers outside the room until they give the passphrase: a
// connection that has not given it receives nothing of the room, and what
// it says reaches nobody. Wrong tries are counted per address, so that
// coming back does not start the count again; past FreeTries, each try
// waits SlowTryMs before it is judged, and the connection is not read
// meanwhile.
class PassphraseGate : public QObject
{
    Q_OBJECT

public:
    static constexpr int FreeTries = 3;
    static constexpr int SlowTryMs = 10000;
    // A connection outside that gives no passphrase for this long (since it
    // came, or since its last try) is let go.
    static constexpr int SilentMs = 120000;
    // An address's wrong tries are forgotten this long after the last one;
    // no more addresses than this are remembered at once.
    static constexpr qint64 ForgetMs = 15 * 60 * 1000;
    static constexpr int MostAddresses = 4096;

    // digest: Digest of the passphrase; the room encodes the answers.
    PassphraseGate(const QByteArray &digest, const RelayLimits &limits, const ChatRoom *room, QObject *parent);

    static QByteArray Digest(const QByteArray &passphrase);

    // A newcomer waits outside, told once what it needs to say.
    void Arrived(TCustomWinSocket *socket, const QHostAddress &from);
    bool Outside(const TCustomWinSocket *socket) const { return outside.contains(const_cast<TCustomWinSocket *>(socket)); }
    // What it sent: only a passphrase counts; Admitted once it is right,
    // with whatever else it sent after it left for the room to read.
    void Read(TCustomWinSocket *socket);
    // It went before it was let in.
    void Left(TCustomWinSocket *socket);

signals:
    void Logged(const QString &line);
    void Admitted(TCustomWinSocket *socket);

private:
    struct Waiter
    {
        QHostAddress From;
        Pacing Pace;
        QDeadlineTimer Silent;
        // A try held back, and when it is judged.
        QByteArray Held;
        bool Holding = false;
        QDeadlineTimer Judged;
    };
    struct Tries
    {
        int Wrong = 0;
        qint64 Last = 0;
    };
    // Takes its lines, as its pace allows, until it is let in or must wait.
    void take(TCustomWinSocket *socket, Waiter &waiter);
    void takeLegacy(TCustomWinSocket *socket, Waiter &waiter);
    // One try: judged at once, or held back while its address has failed
    // too often. False when it must wait or was let in.
    bool attempt(TCustomWinSocket *socket, Waiter &waiter, const QString &given);
    void judge(TCustomWinSocket *socket, Waiter &waiter);
    void answer(TCustomWinSocket *socket, const QString &text);
    int wrongFrom(const QHostAddress &from);
    void failed(const QHostAddress &from);
    void sweep();

    const QByteArray digest;
    const RelayLimits limits;
    const ChatRoom *room;
    QHash<TCustomWinSocket *, Waiter> outside;
    QHash<QHostAddress, Tries> tries;
    QTimer sweeper;
};
