#include "TClientSocket.h"

#include "Exception.h"
#include "SocketMessages.h"
#include "Fire.h"
#include "TCustomWinSocket.h"

#include <QHostAddress>
#include <QTcpSocket>

TClientSocket::TClientSocket(QObject *parent)
    : QObject(parent), connection(new TCustomWinSocket(new QTcpSocket, this))
{
    connect(connection, &TCustomWinSocket::Readable, this,
            [this](TCustomWinSocket *s) { Fire(OnRead, this, s); });
    connect(connection->Tcp(), &QTcpSocket::errorOccurred, this, &TClientSocket::failed);
    connect(connection->Tcp(), &QTcpSocket::connected, this, [this] {
        up = true;
        Fire(OnConnect, this, connection);
    });
    connect(connection, &TCustomWinSocket::Ended, this, &TClientSocket::ended);
}

TClientSocket::~TClientSocket()
{
    disconnect(connection->Tcp(), nullptr, this, nullptr);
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
        closedHere = true;
        // Lets what was already sent go out before the close.
        connection->FlushBeforeClose();
        connection->Tcp()->disconnectFromHost();
        return;
    }
    if (Active())
        return;
    if (!SplitAddress(Address, Port, host, port))
        throw Exception(TClientSocket::tr("Adresa servera „%1“ nije ispravna: upišite IPv4 adresu, ime "
                                          "računara ili adresu:port.").arg(Address));
    connection->Tcp()->abort();
    connection->Restart();
    up = false;
    closedHere = false;
    cause.clear();
    lastSent.clear();
    connection->Tcp()->connectToHost(host, port);
}

void TClientSocket::failed(QAbstractSocket::SocketError error)
{
    if (up) {
        // The end of a connection that was up is no error to show: it is
        // reported once, with its cause, when the connection has ended.
        if (cause.isEmpty())
            cause = EndCauseMessage(error, connection->Tcp()->errorString());
        if (error != QAbstractSocket::RemoteHostClosedError)
            connection->Tcp()->abort();
        return;
    }
    const QString message = ConnectErrorMessage(host, port, error, connection->Tcp()->errorString());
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
    if (!up)
        return;
    up = false;
    if (closedHere)
        cause.clear();
    else if (cause.isEmpty())
        cause = EndCauseMessage(QAbstractSocket::RemoteHostClosedError, QString());
    Fire(OnDisconnect, this, connection);
}

QString TClientSocket::HostAndPort() const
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
    if (!c->Connected())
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

TCustomWinSocket *TClientSocket::TClientWinSocket::Connection() const
{
    return owner->connection;
}
