#include "core/net/TClientSocket.h"

#include "core/base/Exception.h"
#include "core/net/SocketMessages.h"
#include "core/base/Fire.h"
#include "core/net/TCustomWinSocket.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimerEvent>

TClientSocket::TClientSocket(QObject *parent)
    : QObject(parent), ssl(new QSslSocket), connection(new TCustomWinSocket(ssl, this))
{
    connect(connection, &TCustomWinSocket::Readable, this,
            [this](TCustomWinSocket *s) { Fire(OnRead, this, s); });
    connect(ssl, &QTcpSocket::errorOccurred, this, &TClientSocket::failed);
    connect(ssl, &QTcpSocket::connected, this, [this] {
        // A TLS connection is up once its certificate is trusted.
        if (state != State::Connecting)
            return;
        state = State::Up;
        Fire(OnConnect, this, connection);
    });
    connect(ssl, &QSslSocket::encrypted, this, &TClientSocket::handshaken);
    // No authority vouches for a server on the LAN: its certificate is
    // checked by its fingerprint, in OnCertificate.
    connect(ssl, &QSslSocket::sslErrors, this, [this] { ssl->ignoreSslErrors(); });
    connect(connection, &TCustomWinSocket::Ended, this, &TClientSocket::ended);
}

TClientSocket::~TClientSocket()
{
    disconnect(ssl, nullptr, this, nullptr);
    disconnect(connection, nullptr, this, nullptr);
    connection->Shut();
}

bool TClientSocket::Active() const
{
    const auto state = connection->Tcp()->state();
    return state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState
        || state == QAbstractSocket::ConnectedState;
}

void TClientSocket::SetActive(bool active)
{
    if (!active) {
        // A connection that was up still ends, with no cause; anything
        // else under way is over.
        state = state == State::UpEncrypted ? State::ClosingEncrypted
                : state == State::Up        ? State::Closing
                : up()                      ? state
                                            : State::Closed;
        probe.stop();
        // Lets what was already sent go out before the close.
        connection->FlushBeforeClose();
        connection->Tcp()->disconnectFromHost();
        return;
    }
    if (Active())
        return;
    if (!SplitAddress(Address, Port, host, plainPort))
        throw Exception(TClientSocket::tr("Adresa servera „%1“ nije ispravna: upišite IPv4 adresu, ime "
                                          "računara ili adresu:port.").arg(Address));
    ++attempt;
    start(TlsPort != 0);
}

void TClientSocket::start(bool tls)
{
    probe.stop();
    connection->Tcp()->abort();
    connection->Restart();
    fingerprint.clear();
    cause.clear();
    lastSent.clear();
    state = tls ? State::TryingTls : State::Connecting;
    if (!tls) {
        port = plainPort;
        ssl->connectToHost(host, port);
        return;
    }
    port = TlsPort;
    ssl->setProtocol(QSsl::TlsV1_2OrLater);
    // The certificate is wanted, and checked here, not against authorities.
    ssl->setPeerVerifyMode(QSslSocket::QueryPeer);
    if (!TlsRequired)
        probe.start(TlsProbeMs, this);
    ssl->connectToHostEncrypted(host, port);
}

void TClientSocket::handshaken()
{
    // A try closed here, or given up for a plain one, asks nothing.
    if (state != State::TryingTls)
        return;
    probe.stop();
    const QSslCertificate certificate = ssl->peerCertificate();
    if (certificate.isNull()) {
        fail(tr("Povezivanje na %1, port %2 nije uspelo: server nije pokazao sertifikat.")
                 .arg(host, QString::number(port)));
        return;
    }
    fingerprint = FingerprintOf(certificate.toDer());
    // Nothing the server sends is read until it is trusted.
    state = State::Asking;
    connection->SetHeld(true);
    if (!OnCertificate) {
        Trust();
        return;
    }
    Fire(OnCertificate, this, fingerprint);
}

void TClientSocket::Trust()
{
    if (state != State::Asking)
        return;
    state = State::UpEncrypted;
    connection->SetHeld(false);
    Fire(OnConnect, this, connection);
}

void TClientSocket::Refuse(const QString &message)
{
    if (state != State::Asking)
        return;
    fail(message);
}

void TClientSocket::plainInstead()
{
    probe.stop();
    state = State::FallingBack;
    // From the next pass: the failed socket finishes its own end first.
    QMetaObject::invokeMethod(this, [this, at = attempt] {
        if (at == attempt && state == State::FallingBack)
            start(false);
    }, Qt::QueuedConnection);
}

void TClientSocket::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != probe.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    probe.stop();
    if (state != State::TryingTls)
        return;
    // A port that takes the connection and says nothing is no TLS server.
    connection->Tcp()->abort();
    plainInstead();
}

void TClientSocket::failed(QAbstractSocket::SocketError error)
{
    if (up()) {
        // The end of a connection that was up is no error to show: it is
        // reported once, with its cause, when the connection has ended.
        if (cause.isEmpty())
            cause = EndCauseMessage(error, connection->Tcp()->errorString());
        if (error != QAbstractSocket::RemoteHostClosedError)
            connection->Tcp()->abort();
        return;
    }
    // Closed here, or already told (or already falling back).
    if (state != State::Connecting && state != State::TryingTls && state != State::Asking)
        return;
    // No TLS there: the server is asked plainly, unless it is known to
    // speak TLS (no silent downgrade).
    if (state == State::TryingTls && !TlsRequired) {
        plainInstead();
        return;
    }
    QString message = ConnectErrorMessage(host, port, error, connection->Tcp()->errorString());
    if (state == State::TryingTls && !TlsRequiredWhy.isEmpty())
        message += u' ' + TlsRequiredWhy;
    fail(message);
}

void TClientSocket::fail(const QString &message)
{
    state = State::Failed;
    probe.stop();
    connection->Tcp()->abort();
    bool handled = false;
    Fire(OnError, this, message, handled);
    if (handled)
        return;
    // Shown from the message loop, not from inside the socket's signal.
    QMetaObject::invokeMethod(this, [message] { ShowHandlerException(Exception(message)); },
                              Qt::QueuedConnection);
}

void TClientSocket::ended()
{
    if (!up())
        return;
    if (state == State::Closing || state == State::ClosingEncrypted)
        cause.clear();
    else if (cause.isEmpty())
        cause = EndCauseMessage(QAbstractSocket::RemoteHostClosedError, QString());
    state = State::Ended;
    Fire(OnDisconnect, this, connection);
}

QString TClientSocket::HostAndPort() const
{
    return HostAndPort(host, port);
}

QString TClientSocket::HostAndPort(const QString &host, quint16 port)
{
    const QString h = host.contains(u':') ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(h, QString::number(port));
}

bool TClientSocket::SplitAddress(const QString &address, quint16 defaultPort, QString &host, quint16 &port)
{
    host = address;
    port = defaultPort;
    QString portText;
    if (address.startsWith(u'[')) {
        const qsizetype close = address.indexOf(u']');
        if (close < 0)
            return false;
        host = address.mid(1, close - 1);
        const QString rest = address.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return false;
            portText = rest.mid(1);
        }
    } else if (address.count(u':') == 1) {
        const qsizetype colon = address.indexOf(u':');
        host = address.left(colon);
        portText = address.mid(colon + 1);
    }
    if (host.isEmpty())
        return false;
    if (portText.isNull())
        return true;
    bool ok = false;
    const uint value = portText.toUInt(&ok);
    if (!ok || value == 0 || value > 65535)
        return false;
    port = quint16(value);
    return true;
}

int TClientSocket::TClientWinSocket::SendText(const QByteArray &text)
{
    TCustomWinSocket *c = owner->connection;
    // Nothing to send is never an error.
    if (text.isEmpty())
        return 0;
    // Nothing goes to a server before it is trusted.
    if (!owner->up() || !c->Connected())
        throw Exception(NotConnectedMessage());
    // One line past the cap would end the connection, and again after each
    // reconnect: refuse it and keep the connection.
    if (text.size() > TCustomWinSocket::SendCap)
        throw Exception(TooLongMessage(TCustomWinSocket::SendCap));
    const int sent = c->SendText(text);
    if (sent < 0) {
        // Past the cap: the server has stopped reading and the connection
        // is being closed. The caller keeps the text.
        owner->cause = StalledMessage(TCustomWinSocket::SendCap);
        throw Exception(NotSentStalledMessage());
    }
    owner->lastSent = text;
    return sent;
}

QString TClientSocket::FingerprintOf(const QByteArray &der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
}

TCustomWinSocket *TClientSocket::TClientWinSocket::Connection() const
{
    return owner->connection;
}
