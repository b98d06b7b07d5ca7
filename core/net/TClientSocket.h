#pragma once

#include "protocol/ChatPort.h"
#include "protocol/ChatPort.h"
#include "core/base/Events.h"

#include <QAbstractSocket>
#include <QBasicTimer>
#include <QString>

class TCustomWinSocket;
class QSslSocket;

// A TCP client in non-blocking mode. Setting Active starts connecting to
// Address (an IPv4 address, a host name, or host:port) and returns at once;
// clearing it closes the connection. A failed connect goes to OnError and,
// unless that handles it, to the application's standard display; the end of
// a connection that was up goes to OnDisconnect, with its cause.
//
// With a TlsPort it tries TLS there first. A server that answers with a
// certificate goes to OnCertificate, and the connection waits, reading
// nothing, until Trust or Refuse says what to do with it; one that does
// not (refused, no answer within TlsProbeMs, no TLS) is connected plainly
// on Port, unless TlsRequired says the server is known to speak TLS.
class TClientSocket : public QObject
{
    Q_OBJECT

public:
    explicit TClientSocket(QObject *parent);
    ~TClientSocket() override;

    // The life of one connect, from SetActive(true) to its end.
    enum class State {
        // Nothing under way: never started, or closed here before it was up.
        Closed,
        // A plain connect under way.
        Connecting,
        // A TLS connect under way, its handshake not done.
        TryingTls,
        // The TLS try failed on a server not known to speak it: a plain
        // connect starts on the next pass.
        FallingBack,
        // The handshake is done; the certificate waits for Trust or Refuse.
        Asking,
        // Connected: plainly, or with TLS and a trusted certificate.
        Up,
        UpEncrypted,
        // A connection that was up, closed here: it ends without a cause.
        Closing,
        ClosingEncrypted,
        // The connect failed (OnError said why), or the connection that
        // was up has ended (OnDisconnect said so).
        Failed,
        Ended,
    };
    Q_ENUM(State)
    State CurrentState() const { return state; }

    // How long a server that is not known to speak TLS has to answer a
    // handshake before it is taken for a plain one.
    static constexpr int TlsProbeMs = 3000;

    QString Address = QStringLiteral("127.0.0.1");
    quint16 Port = ChatPort::Default;
    // 0: plain connections only.
    quint16 TlsPort = ChatPort::Tls;
    // No plain connection: TLS on TlsPort or nothing. TlsRequiredWhy is
    // said after why such a connect failed: why no plain one was tried,
    // and what to do.
    bool TlsRequired = false;
    QString TlsRequiredWhy;

    bool Active() const;
    void SetActive(bool active);

    // The connection; its SendText throws Exception while not connected.
    class TClientWinSocket
    {
    public:
        explicit TClientWinSocket(TClientSocket *owner) : owner(owner) {}
        int SendText(const QByteArray &text);
        TCustomWinSocket *Connection() const;

    private:
        TClientSocket *owner;
    };
    TClientWinSocket Socket{this};

    TSocketNotifyEvent OnRead;
    TSocketNotifyEvent OnConnect;
    // Once per connection that was up, after everything it sent was read.
    TSocketNotifyEvent OnDisconnect;
    // A connect that failed; Message says why. Setting Handled keeps it
    // from the standard display.
    using TSocketErrorEvent = std::function<void(TObject *Sender, const QString &Message, bool &Handled)>;
    TSocketErrorEvent OnError;
    // The TLS handshake is done: Fingerprint is the server certificate's.
    // The handler (now or later) calls Trust or Refuse; with no handler,
    // every certificate is taken (encrypted, but nobody vouches for it).
    using TCertificateEvent = std::function<void(TObject *Sender, const QString &Fingerprint)>;
    TCertificateEvent OnCertificate;

    // The server's certificate is the right one: the connection is up.
    void Trust();
    // It is not: the connect fails with Message.
    void Refuse(const QString &Message);
    // A certificate waits for Trust or Refuse.
    bool Asking() const { return state == State::Asking; }

    // Of the connection under way: whether it is TLS (its handshake done),
    // and of it or the last one the server certificate's fingerprint
    // (SHA-256 of its DER form, "AB:CD:...").
    bool Encrypted() const
    {
        return state == State::Asking || state == State::UpEncrypted || state == State::ClosingEncrypted;
    }
    QString Fingerprint() const { return fingerprint; }

    // Why the last connection ended, for a person; empty when it was closed
    // here (Active = false).
    QString Cause() const { return cause; }
    // Where the last connect went: "host:port" ("[v6]:port").
    QString HostAndPort() const;
    static QString HostAndPort(const QString &host, quint16 port);
    // The bytes of the last SendText that went out on this connection.
    QByteArray LastSent() const { return lastSent; }

    // Splits "host", "host:port", "[v6]:port"; false for a port that is not
    // a number from 1 to 65535.
    static bool SplitAddress(const QString &address, quint16 defaultPort, QString &host, quint16 &port);
    // The fingerprint of a certificate in its DER form, as
    // "openssl x509 -fingerprint -sha256" writes it.
    static QString FingerprintOf(const QByteArray &der);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void start(bool tls);
    void handshaken();
    void plainInstead();
    void failed(QAbstractSocket::SocketError error);
    void fail(const QString &message);
    void ended();
    bool up() const
    {
        return state == State::Up || state == State::UpEncrypted || state == State::Closing
            || state == State::ClosingEncrypted;
    }

    QSslSocket *ssl = nullptr;
    TCustomWinSocket *connection = nullptr;
    QString host;
    quint16 port = 0;
    quint16 plainPort = 0;
    State state = State::Closed;
    QString fingerprint;
    QBasicTimer probe;
    // Counts the connects asked for, so a plain try left over from an
    // earlier one starts nothing.
    int attempt = 0;
    QString cause;
    QByteArray lastSent;
};
