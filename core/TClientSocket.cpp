/*
 * Runs one outgoing connection over a socket that is kept and reused for each attempt. SetActive
 * splits the address, clears what the last session left and starts connecting; the socket's
 * signals then reach the owner as OnConnect, OnRead and OnDisconnect, or as an error shown later.
 */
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
    // The connection linked its own slot to this signal first, so its handle and socket options
    // are set before OnConnect runs.
    connect(connection->Tcp(), &QTcpSocket::connected, this, [this] { Fire(OnConnect, this, connection); });
    connect(connection, &TCustomWinSocket::Ended, this,
            [this](TCustomWinSocket *s) { Fire(OnDisconnect, this, s); });
}

TClientSocket::~TClientSocket()
{
    // Unlinked before Shut, whose abort would otherwise call back into an object being destroyed.
    disconnect(connection->Tcp(), nullptr, this, nullptr);
    connection->Shut();
}

bool TClientSocket::Active() const
{
    // A socket still closing does not count as active, so SetActive(true) may start again during a
    // close.
    const auto state = connection->Tcp()->state();
    return state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState
        || state == QAbstractSocket::ConnectedState;
}

void TClientSocket::SetActive(bool active)
{
    if (!active) {
        // Lets what was already sent go out before the close.
        connection->FlushBeforeClose();
        connection->Tcp()->disconnectFromHost();
        return;
    }
    if (Active())
        return;
    if (!SplitAddress(Address, Port, host, port))
        throw Exception(QStringLiteral("Adresa servera „%1“ nije ispravna: upišite IPv4 adresu, ime "
                                       "računara ili adresu:port.").arg(Address));
    // Ends a close still under way. Restart must follow, because the abort can mark the connection
    // as ended, and an ended one reads nothing.
    connection->Tcp()->abort();
    connection->Restart();
    connection->Tcp()->connectToHost(host, port);
}

void TClientSocket::failed(QAbstractSocket::SocketError error)
{
    // A close by the server is no error: the connection just ends.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    const QString message = ConnectErrorMessage(host, port, error, connection->Tcp()->errorString());
    connection->Tcp()->abort();
    // Shown from the message loop, not from inside the socket's signal.
    QMetaObject::invokeMethod(this, [message] { ShowHandlerException(Exception(message)); },
                              Qt::QueuedConnection);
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
        // Exactly one colon separates a port; a bare "fe80::1" has more and stays whole as the
        // host, with the default port.
        const qsizetype colon = address.indexOf(u':');
        host = address.left(colon);
        portText = address.mid(colon + 1);
    }
    if (host.isEmpty())
        return false;
    // Null means no port was given. "host:" leaves text that is empty but not null, and fails as a
    // number below.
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
    // Even when connected, the send returns -1 if the text would take the unsent output past
    // SendCap.
    if (!c->Connected())
        throw Exception(NotConnectedMessage());
    return c->SendText(text);
}

TCustomWinSocket *TClientSocket::TClientWinSocket::Connection() const
{
    return owner->connection;
}
