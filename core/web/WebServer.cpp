/*
 * Serves the chat page and turns WebSocket upgrades into members of the room. A connection goes
 * from accept to arrived, which counts it, then to examine each time bytes come, until the head is
 * whole and ends in answer or upgrade. While it is counted, reading, socketOf and numberOf hold it
 * together, and release takes it out of all three and cuts this object's signal connections.
 * Whatever ends a connection's wait must therefore go through release first: forget for those
 * dropped, answer and upgrade for those served.
 */
#include "core/web/WebServer.h"

#include "core/base/PlainAddress.h"

#include "core/net/AddressLimit.h"
#include "core/net/Descriptors.h"
#include "core/base/Exception.h"
#include "core/net/FlowControl.h"
#include "core/net/TServerSocket.h"
#include "core/web/WebBridge.h"
#include "core/web/WebListener.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QSslSocket>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTimer>


namespace {

// No script, style or connection but the page's own; nothing framed.
constexpr char Policy[] = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                          "connect-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'none'; "
                          "frame-ancestors 'none'";

struct PageFile
{
    const char *resource;
    const char *type;
};

const QHash<QByteArray, PageFile> &pageFiles()
{
    // Built once and kept, so an iterator from one call may be compared with cend() from another,
    // as examine does.
    static const QHash<QByteArray, PageFile> files{
        {"/", {":/web/index.html", "text/html; charset=utf-8"}},
        {"/index.html", {":/web/index.html", "text/html; charset=utf-8"}},
        {"/app.js", {":/web/app.js", "text/javascript; charset=utf-8"}},
        {"/style.css", {":/web/style.css", "text/css; charset=utf-8"}},
        {"/icon.svg", {":/web/icon.svg", "image/svg+xml"}},
    };
    return files;
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        // A byte of 128 or more is negative where char is signed and fails the first test; where
        // char is unsigned the second one catches it.
        if (c <= ' ' || c >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    }
    return true;
}

// Whether a Host header names this machine itself: an address, or its own
// name. A page on a name that merely resolves here (DNS rebinding) would
// otherwise be of the same origin as the page.
bool ownHost(const QByteArray &host)
{
    QByteArray name = host;
    // Brackets hold an IPv6 address, whose own colons must not be taken for the port's:
    // "[::1]:8023" gives "::1", while "localhost:8023" is cut at its last colon. A bracket left
    // open gives an empty name, which is refused.
    if (name.startsWith('[')) {
        const qsizetype close = name.indexOf(']');
        name = close > 0 ? name.mid(1, close - 1) : QByteArray();
    } else if (const qsizetype colon = name.lastIndexOf(':'); colon >= 0) {
        name.truncate(colon);
    }
    if (name.isEmpty())
        return false;
    // A literal address passes whether or not this machine holds it, as no name lookup stands
    // behind it.
    if (!QHostAddress(QString::fromLatin1(name)).isNull())
        return true;
    const QByteArray own = QSysInfo::machineHostName().toUtf8().toLower();
    name = name.toLower();
    if (name.endsWith('.'))
        name.chop(1);
    return name == "localhost" || name == own || name == own + ".local";
}

// Whether a comma-separated header value names word, in any case.
bool lists(const QByteArray &value, const QByteArray &word)
{
    // Whole items are compared, not parts of them: "keep-alive, Upgrade" lists "upgrade", but
    // "upgrades" would not.
    for (const QByteArray &item : value.split(','))
        if (item.trimmed().compare(word, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}

// The member secure is declared before server, whose initializer reads it, so their order in the
// class matters. The configuration is copied, and the caller's need not outlive the constructor.
WebServer::WebServer(TServerSocket *relayServer, QObject *parent, const QSslConfiguration *tls)
    : QObject(parent), room(relayServer), secure(tls != nullptr), server(new WebListener(secure, this))
{
    if (tls)
        configuration = *tls;
    // Has to be set before listen() to have an effect.
    server->setListenBacklogSize(1024);
    connect(server, &QTcpServer::newConnection, this, [this] { acceptPass.Ask(); });
    // Every 500 ms for a limit of 10 s, so a silent connection is cut up to about half a second
    // late.
    sweeper.setInterval(HeadTimeoutMs / 20);
    connect(&sweeper, &QTimer::timeout, this, &WebServer::sweep);
    sweeper.start();
}

WebServer::~WebServer()
{
    server->close();
    for (QTcpSocket *socket : std::as_const(socketOf))
        socket->abort();
}

bool WebServer::Listening() const
{
    return server->isListening();
}

quint16 WebServer::Port() const
{
    return server->serverPort();
}

QString WebServer::Listen(quint16 port, const QHostAddress &address)
{
    if (server->listen(address, port))
        return {};
    return server->errorString();
}

void WebServer::Adopt(qintptr descriptor)
{
    if (!server->setSocketDescriptor(descriptor))
        throw Exception(tr("Ne mogu da slušam na utičnici %1: %2").arg(descriptor).arg(server->errorString()));
}

void WebServer::SetTls(const QString &certificateFingerprint, quint16 securePort)
{
    fingerprint = certificateFingerprint;
    securePagePort = securePort;
}

QString WebServer::PageAddress(const TInAddr &address, quint16 port, bool secure)
{
    QString text = QString::number(address[0]) + QLatin1Char('.') + QString::number(address[1])
        + QLatin1Char('.') + QString::number(address[2]) + QLatin1Char('.') + QString::number(address[3]);
    if (text == QLatin1String("0.0.0.0"))
        text = QStringLiteral("127.0.0.1");
    return (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + text + QLatin1Char(':') + QString::number(port) + QLatin1Char('/');
}

void WebServer::accept()
{
    // Emptying the queue gives the listener room again: at its maximum of pending connections it
    // stops accepting.
    while (QTcpSocket *socket = server->nextPendingConnection())
        arrived(socket);
}

void WebServer::arrived(QTcpSocket *socket)
{
    // The listener made the socket as its own child; from here it belongs to this object.
    socket->setParent(this);
    // A page costs a descriptor, a browser in the room three: never the
    // ones the process keeps for itself.
    if (DescriptorHeadroom(int(socket->socketDescriptor()), DescriptorReserve, 4) < 4) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto *tls = qobject_cast<QSslSocket *>(socket);
    const QHostAddress from = PlainAddress::Of(socket->peerAddress());
    // The one waiting longest makes room: of the same address first.
    if (reading.CountOf(from) >= PendingPerAddress)
        forget(socketOf.value(reading.OldestOf(from)));
    // Checked after the address's own bound, so one newcomer does not push out two without need:
    // with 256 counted, 16 of them from its address, the first forget leaves 255 and this one is
    // skipped.
    if (reading.Count() >= Pending)
        forget(socketOf.value(reading.Oldest()));
    // The first number is 1, which leaves 0 free to end the loop in sweep.
    const quint64 number = ++lastNumber;
    reading.Add(number, from, FlowControl::Now());
    socketOf.insert(number, socket);
    numberOf.insert(socket, number);
    // Matches the limit in examine. With a smaller buffer, peek could never reach HeadLimit, and
    // an endless head would wait for the timeout instead of getting its 400.
    socket->setReadBufferSize(HeadLimit);
    const auto readable = [this, socket, tls] {
        // The handshake (and its context, costly to make) only once the
        // client has said something: a connection that closes first or
        // stays silent costs nothing more than its socket.
        if (tls && tls->mode() == QSslSocket::UnencryptedMode)
            tls->startServerEncryption();
        else
            examine(socket);
    };
    // All three have this object as receiver, which is what lets release cut them in one call.
    connect(socket, &QTcpSocket::readyRead, this, readable);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { forget(socket); });
    // Set before readable can run below, as that may start the handshake at once.
    if (tls)
        tls->setSslConfiguration(configuration);
    // What came while it waited in the listener's batch.
    if (socket->bytesAvailable() > 0)
        readable();
    else if (socket->state() != QAbstractSocket::ConnectedState)
        forget(socket);
}

bool WebServer::release(QTcpSocket *socket)
{
    // A socket no longer counted, or a null one, is not found and gives false, so a second call
    // does no harm.
    const auto found = numberOf.constFind(socket);
    if (found == numberOf.cend())
        return false;
    // The number is read through found, so the erase comes last.
    reading.Remove(*found);
    socketOf.remove(*found);
    numberOf.erase(found);
    disconnect(socket, nullptr, this, nullptr);
    return true;
}

void WebServer::sweep()
{
    const qint64 now = FlowControl::Now();
    // Numbers are given in order of arrival, so the first connection still within its time ends
    // the search. Each forget removes the oldest, which moves the loop on.
    while (const quint64 oldest = reading.Oldest()) {
        if (now - reading.Since(oldest) < HeadTimeoutMs)
            break;
        forget(socketOf.value(oldest));
    }
}

void WebServer::forget(QTcpSocket *socket)
{
    // Released before the abort, whose disconnected signal would otherwise lead back here. The
    // deletion is deferred because this often runs inside one of the socket's own signals.
    if (!release(socket))
        return;
    socket->abort();
    socket->deleteLater();
}

void WebServer::answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &type, const QByteArray &body,
                       bool withBody)
{
    // First of all, or the closing of the connection would call forget, whose abort throws away
    // what is not yet sent. It also stops examine from seeing further requests on this socket.
    release(socket);
    // The status goes in unchanged and may bring a header line of its own, as the 426 answer does
    // with Sec-WebSocket-Version.
    QByteArray head = "HTTP/1.1 " + status + "\r\n"
                      "Content-Type: " + type + "\r\n"
                      "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
                      "Content-Security-Policy: " + Policy + "\r\n"
                      "X-Content-Type-Options: nosniff\r\n"
                      "X-Frame-Options: DENY\r\n"
                      "Referrer-Policy: no-referrer\r\n"
                      "Cache-Control: no-store\r\n"
                      "Connection: close\r\n\r\n";
    // A HEAD request gets the same Content-Length as a GET, only without the body.
    socket->write(withBody ? head + body : head);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    // A client that never takes its answer does not keep it here.
    QTimer::singleShot(HeadTimeoutMs, socket, &QTcpSocket::abort);
    // Lets the written bytes go out before closing. It comes after the connects above, since the
    // socket may disconnect within this very call.
    socket->disconnectFromHost();
}

void WebServer::examine(QTcpSocket *socket)
{
    if (!numberOf.contains(socket))
        return;
    // Only peeked: an unfinished head stays in the buffer and is looked at again from its start
    // when more comes, and upgrade can later take exactly the head and leave the rest.
    const QByteArray seen = socket->peek(HeadLimit);
    const qsizetype end = seen.indexOf("\r\n\r\n");
    const QByteArray plain = "text/plain; charset=utf-8";
    if (end < 0) {
        if (seen.size() >= HeadLimit)
            answer(socket, "400 Bad Request", plain, "Neispravan zahtev.\n");
        return;
    }
    const QList<QByteArray> lines = seen.left(end).split('\n');
    // Exactly three parts are wanted. A doubled space makes an empty fourth one, and the request
    // is refused.
    const QList<QByteArray> request = lines.first().trimmed().split(' ');
    QHash<QByteArray, QByteArray> headers;
    bool wellFormed = request.size() == 3 && isToken(request.at(0)) && request.at(1).startsWith('/')
        && (request.at(2) == "HTTP/1.1" || request.at(2) == "HTTP/1.0");
    for (qsizetype i = 1; wellFormed && i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon or with an empty name. "Host : x" fails too, as its name
        // ends in a space, and so does a folded line, which begins with one.
        if (colon <= 0 || !isToken(line.left(colon))) {
            wellFormed = false;
            break;
        }
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // A repeated header becomes one list: "keep-alive" and then "Upgrade" read as "keep-alive,
        // Upgrade", which lists can search.
        headers[name] = headers.contains(name) ? headers[name] + ", " + value : value;
    }
    if (!wellFormed || (request.at(2) == "HTTP/1.1" && !headers.contains("host"))) {
        answer(socket, "400 Bad Request", plain, "Neispravan zahtev.\n");
        return;
    }
    const QByteArray method = request.at(0);
    QByteArray path = request.at(1);
    if (const qsizetype query = path.indexOf('?'); query >= 0)
        path.truncate(query);

    // Without the upgrade header, /ws falls through to the page table, which lacks it, and gets a
    // 404.
    if (path == "/ws" && method == "GET" && lists(headers.value("upgrade"), "websocket")) {
        // Browsers always say where the page came from; the page is ours
        // only when that is the very address it asked for.
        const QByteArray origin = headers.value("origin");
        if (!origin.isEmpty()
            && (origin.compare((secure ? "https://" : "http://") + headers.value("host"), Qt::CaseInsensitive) != 0
                || !ownHost(headers.value("host")))) {
            answer(socket, "403 Forbidden", plain, "Veza sa stranice druge adrese nije dozvoljena.\n");
            return;
        }
        if (headers.value("sec-websocket-version").trimmed() != "13") {
            answer(socket, "426 Upgrade Required\r\nSec-WebSocket-Version: 13", plain, "Neispravan zahtev.\n");
            return;
        }
        const QByteArray key = headers.value("sec-websocket-key").trimmed();
        // The key must decode to 16 bytes, which is 24 characters of base64 with its padding.
        if (QByteArray::fromBase64(key).size() != 16 || !lists(headers.value("connection"), "upgrade")) {
            answer(socket, "400 Bad Request", plain, "Neispravan zahtev.\n");
            return;
        }
        // The 4 is the blank line's "\r\n\r\n", which end does not include.
        upgrade(socket, key, end + 4);
        return;
    }
    const auto file = pageFiles().constFind(path);
    if ((method != "GET" && method != "HEAD") || file == pageFiles().cend()) {
        answer(socket, "404 Not Found", plain, "Nema te stranice.\n");
        return;
    }
    // The name comes from the table; the requested path only chooses the entry.
    QFile resource(QString::fromLatin1(file->resource));
    if (!resource.open(QIODevice::ReadOnly)) {
        answer(socket, "404 Not Found", plain, "Nema te stranice.\n");
        return;
    }
    const QByteArray body = resource.readAll();
    answer(socket, "200 OK", file->type, path == "/" || path == "/index.html" ? page(body) : body, method == "GET");
}

QByteArray WebServer::page(const QByteArray &html) const
{
    // The page stays as it is without a fingerprint, or when it is plain and there is no encrypted
    // port to point to.
    if (fingerprint.isEmpty() || (!secure && securePagePort == 0))
        return html;
    // Only hex digits and colons, and a port: nothing to escape.
    const QString text = secure
        ? QStringLiteral("Veza je šifrovana (TLS). Pregledač upozorava na sertifikat jer ga je server sam "
                         "potpisao: otvorite prikaz sertifikata (katanac pored adrese) i uporedite njegov "
                         "otisak SHA-256 sa otiskom koji server ispisuje: <code>%1</code>. Ako su isti, "
                         "razgovarate baš sa ovim serverom.").arg(fingerprint)
        : QStringLiteral("Ova stranica nije šifrovana. Šifrovana je na portu %1 (https://), sa sertifikatom "
                         "čiji je otisak SHA-256 <code>%2</code>.").arg(securePagePort).arg(fingerprint);
    QByteArray result = html;
    // The marker must match the element in index.html to the letter; otherwise nothing is replaced
    // and the note does not appear.
    return result.replace("<p id=\"tls\" hidden></p>", "<p id=\"tls\">" + text.toUtf8() + "</p>");
}

void WebServer::upgrade(QTcpSocket *socket, const QByteArray &key, qsizetype headSize)
{
    // From here the timeout and the pending bounds no longer apply, and later bytes do not reach
    // examine.
    release(socket);
    // What follows the head is the first frames, the bridge's.
    socket->read(headSize);
    // Zero means no limit: HeadLimit was meant for the head alone.
    socket->setReadBufferSize(0);
    // The key is hashed as the text the client sent, not as its 16 decoded bytes.
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1).toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\n"
                  "Upgrade: websocket\r\n"
                  "Connection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
    // Read from the browser's socket, because what the room is given is the bridge's relay end.
    const QHostAddress from = socket->peerAddress();
    auto *bridge = new WebBridge(socket, room->KeepAlive(), this);
    QTcpSocket *end = bridge->TakeRelayEnd();
    if (!end) {
        bridge->deleteLater();
        return;
    }
    room->Take(end, from, secure ? TServerSocket::Secure::Yes : TServerSocket::Secure::No);
}
