#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTcpSocket>

#include <functional>

// A plain TCP peer, like nc: connects, sends raw bytes and keeps every
// byte it receives.
class TestPeer : public QObject
{
    Q_OBJECT

public:
    TestPeer();

    // Connects and waits (tests only) until connected.
    bool Connect(quint16 port);
    void Send(const QByteArray &bytes);
    void Close() { socket.close(); }
    void Abort() { socket.abort(); }

    // What it received, a line each, as nc would show them.
    QByteArrayList Lines() const;
    bool HasLine(const QByteArray &line) const { return Lines().contains(line); }

    QByteArray Received;
    bool Disconnected = false;
    QTcpSocket socket;
};

// A port that refuses connections for as long as this lives: bound, never
// listening, so no other test can take it meanwhile.
struct RefusingPort
{
    RefusingPort();
    QTcpSocket holder;
    quint16 port = 0;
};

// A TLS port for client windows that refuses for as long as the test runs:
// they try TLS there, are refused at once and connect plainly, whatever
// else listens on this machine's 992 meanwhile.
inline quint16 NoTlsPort()
{
    // Never freed: it outlives the application object.
    static const RefusingPort *const port = new RefusingPort;
    return port->port;
}

// Waits (tests only) for the line a server prints once it listens,
// "Adresa: A port:P", in what output() gives, and takes the port from it.
bool WaitForListeningPort(const std::function<QByteArray()> &output, quint16 &port);

// For a server that tests something else than how fast one peer may
// speak: no pacing of lines nor send budget.
inline QStringList NoPacing()
{
    return {QStringLiteral("--lines-per-second"), QStringLiteral("0"), QStringLiteral("--send-budget"),
            QStringLiteral("0")};
}

// A process's resident memory in KiB (-1 when it cannot be read).
qint64 ResidentKiB(qint64 pid);

// Whether a relay's history file (or its write-ahead log) holds text yet:
// the store writes on a thread of its own, a moment after the line.
bool HistoryFileHolds(const QString &file, const QByteArray &text);
