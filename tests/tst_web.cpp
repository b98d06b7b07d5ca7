/*
 * Runs the relay as a child process and tests its web side from outside: plain HTTP answers,
 * WebSocket traffic, connections that stall, flood or break the protocol, the HTTPS page, and the
 * chat page in a headless Chromium. WebRelay starts the process and learns its ports from its log,
 * and Peer, WebPeer, RawWeb and Browser are the clients. A typical test acts through a web client
 * and checks what a plain line peer in the same room receives. The clients gather input through
 * signals, so waiting has to spin the event loop, and a relay's ports are usable only after
 * Listening() has succeeded.
 */
#include "tests/TestPeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <csignal>

namespace {

// brelvana-relay with its chat page, its output gathered. Its ports are
// the kernel's choice ("any", port 0) unless named (a restart on the ports
// it had), and Listening() reads them back from its log.
struct WebRelay
{
    // Zero for web is passed on as "any" and zero for port as 0, so both are chosen at bind time.
    // The port argument only goes onto the command line: the member of the same name stays 0 until
    // Listening() has run.
    WebRelay(const QString &history, quint16 web = 0, quint16 port = 0, const QStringList &extra = {})
        : webPort(web)
    {
        QStringList arguments = QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--web-port"),
                                            web == 0 ? QStringLiteral("any") : QString::number(web),
                                            QStringLiteral("--no-announce")} + extra;
        if (!history.isEmpty())
            arguments << QStringLiteral("--history") << history;
        // Standard output and standard error land in one buffer, so Listening() and the checks on
        // the log need not care which of the two a line was printed to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The buffer grows only while the event loop turns, which is why the waits on it use
        // qWaitFor or the QTRY macros and not a plain sleep.
        QObject::connect(&process, &QProcess::readyRead, &process, [this] { output += process.readAll(); });
        // The child takes its environment at this point. A test that sets a variable for one relay
        // can therefore unset it as soon as the constructor returns.
        process.start(QStringLiteral(BRELVANA_RELAY_EXE), arguments + NoPacing());
    }
    ~WebRelay() { Stop(); }
    bool Listening()
    {
        static const QRegularExpression page(QStringLiteral("^Stranica: http://[^:]+:(\\d+)/"),
                                             QRegularExpression::MultilineOption);
        QRegularExpressionMatch match;
        // The room's port is waited for first, then the page's address. If either fails to show up
        // the result is false, and webPort keeps the value it was constructed with.
        if (!WaitForListeningPort([this] { return output; }, port)
            || !QTest::qWaitFor([&] { return (match = page.match(QString::fromUtf8(output))).hasMatch(); }, 20000))
            return false;
        webPort = quint16(match.captured(1).toUInt());
        return true;
    }
    // Blocks until the process has ended or ten seconds are over. A test that restarts a relay on
    // the same ports relies on this wait, because the old process has to let go of them first. A
    // relay that has already ended is left alone, so the destructor may follow an explicit call.
    void Stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        process.waitForFinished(10000);
    }
    // With a port of the kernel's choice this is a real address only after Listening() has filled
    // in webPort.
    QString Page() const { return QStringLiteral("http://127.0.0.1:%1/").arg(webPort); }

    QProcess process;
    QByteArray output;
    quint16 webPort = 0;
    quint16 port = 0;
};

// A peer reading lines, as nc would show them.
struct Peer : TestPeer
{
    // The number of the last connection it saw come.
    QByteArray LastJoin() const
    {
        // Later matches overwrite earlier ones, so the newest join wins, and the result is empty
        // when none was seen. "konekcija: " is 11 characters long, so "konekcija: 12" gives "12".
        // Departures start with "dekonekcija: " and do not match at the start of the line.
        QByteArray number;
        for (const QByteArray &line : Lines())
            if (line.startsWith("konekcija: "))
                number = line.mid(11);
        return number;
    }
};

// A WebSocket client. A message holds whole lines, CR LF between them.
struct WebPeer : QObject
{
    // The origin goes out as the Origin header of the upgrade request, which is how a test plays a
    // page from this relay or from another site.
    explicit WebPeer(const QString &origin)
        : socket(origin)
    {
        // One message may add several entries: "a\r\nb" becomes "a" and "b". A line end at the
        // close of a message would leave an empty last entry, so it is refused first. QVERIFY in a
        // lambda marks the test as failed but returns from the lambda only.
        connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &m) {
            QVERIFY(!m.endsWith(u'\n') && !m.endsWith(u'\r'));
            Messages.append(m.split(QStringLiteral("\r\n")));
        });
        connect(&socket, &QWebSocket::connected, this, [this] { Open = true; });
        connect(&socket, &QWebSocket::disconnected, this, [this] { Closed = true; });
    }
    QWebSocket socket;
    QStringList Messages;
    // Never reset, so it tells whether the handshake ever succeeded, even after the connection has
    // closed.
    bool Open = false;
    bool Closed = false;
};

// What one raw HTTP request gets back, the connection closed by the relay.
QByteArray Ask(quint16 port, const QByteArray &request)
{
    // The relay's closing of the connection marks the end of the answer. If that does not happen
    // within 20 seconds, what has come so far is returned, and without a connection the result is
    // empty, so callers check the status line first.
    TestPeer peer;
    if (!peer.Connect(port))
        return {};
    peer.Send(request);
    (void)QTest::qWaitFor([&] { return peer.Disconnected; }, 20000);
    return peer.Received;
}

// A client frame: masked unless told otherwise, FIN set unless told.
QByteArray ClientFrame(quint8 first, const QByteArray &payload, bool masked = true)
{
    // The first byte is taken as it is, so a test can build frames that break the rules. Its top
    // bit is FIN, the next three are reserved, and the low four are the opcode: 0x81 is a complete
    // text message, 0x01 the start of one, 0x80 its last continuation.
    QByteArray frame(1, char(first));
    const quint8 mask = masked ? 0x80 : 0;
    // Up to 125 bytes the length sits in the second byte beside the mask bit. Longer payloads put
    // 126 there and the length in the next two bytes, high byte first: 40000 is 0x9c40 and goes
    // out as 9c 40. The 64-bit form is not built, so a payload may have at most 65535 bytes.
    if (payload.size() < 126) {
        frame += char(mask | payload.size());
    } else {
        frame += char(mask | 126);
        frame += char(payload.size() >> 8);
        frame += char(payload.size() & 0xff);
    }
    if (!masked)
        return frame + payload;
    // Byte i is XORed with key byte i % 4, and the receiver undoes it with the same operation: 'z'
    // (0x7a) goes out as 0x68. The key can be constant because it travels in the frame itself.
    const QByteArray key("\x12\x34\x56\x78", 4);
    frame += key;
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame += char(payload.at(i) ^ key.at(i % 4));
    return frame;
}

// A raw WebSocket peer from a loopback address of its own: the upgrade
// asked for and answered, then whatever the test sends.
struct RawWeb
{
    bool Open(quint16 port, const QHostAddress &from = QHostAddress::LocalHost)
    {
        // Connected before anything is sent, and appending only while reading is set, so
        // StopReading() can switch this off later without disconnecting the signal.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            if (reading)
                Received += socket.readAll();
        });
        // Binding before connecting fixes the source address, which lets a test appear as a
        // different client machine although everything stays on the loopback.
        if (!socket.bind(from))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000))
            return false;
        socket.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        if (!QTest::qWaitFor([this] { return Received.contains("\r\n\r\n"); }, 20000))
            return false;
        // The accept value is computed from the request's key by a fixed rule, so the constant key
        // above has exactly this one right answer. Received keeps the head, and perhaps the first
        // frames that came along with it; CloseCode() depends on the head still being there.
        return Received.startsWith("HTTP/1.1 101 ")
            && Received.contains("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n");
    }
    // Its connection number, from the relay's first line.
    QByteArray Number() const
    {
        // Server frames are not masked, so the text can be searched for in the raw bytes. The
        // first match is this connection's own number. Wait for a later line such as "prisutni: "
        // before calling, or the digits may not all have arrived.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("konekcija: (\\d+)")).match(QString::fromLatin1(Received));
        return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
    }
    // Stops reading: what comes waits in the kernel.
    void StopReading()
    {
        // With the flag cleared the handler no longer takes anything out, and a buffer of one byte
        // makes Qt stop fetching more from the kernel. Zero would not do, since it means no limit.
        // Call it after Open(), which has to read the answer to the upgrade.
        reading = false;
        socket.setReadBufferSize(1);
    }
    // The code of the close frame it got, or -1: its frames walked from
    // the end of the upgrade's head.
    int CloseCode() const
    {
        // When the head has no end yet, indexOf gives -1 and this becomes 3, which the loop
        // condition turns away. Otherwise it is at least 4 and points at the first frame.
        qsizetype at = Received.indexOf("\r\n\r\n") + 4;
        const auto byte = [&](qsizetype i) { return quint8(Received.at(i)); };
        while (at >= 4 && at + 2 <= Received.size()) {
            quint64 length = byte(at + 1) & 0x7f;
            qsizetype head = 2;
            // A length of 126 means that the real one is in the next two bytes. If those are not
            // there yet, or the 64-bit form is used, the branch below gives up with -1.
            if (length == 126 && at + 4 <= Received.size()) {
                length = quint64(byte(at + 2)) << 8 | byte(at + 3);
                head = 4;
            } else if (length >= 126) {
                return -1;
            }
            // A frame that has arrived only in part gives -1 too. Callers poll, and each call
            // walks the frames again from the start, so a later call finds the rest.
            if (at + head + qsizetype(length) > Received.size())
                return -1;
            // Opcode 8 is a close, and its payload begins with the code, high byte first: 03 e8 is
            // 3 * 256 + 232 = 1000. A close without a code is stepped over like any other frame.
            if ((byte(at) & 0x0f) == 0x8 && length >= 2)
                return byte(at + head) << 8 | byte(at + head + 1);
            at += head + qsizetype(length);
        }
        return -1;
    }

    QTcpSocket socket;
    QByteArray Received;
    bool reading = true;
};

// Drives a headless Chromium over the WebDriver protocol (chromedriver).
class Browser
{
public:
    // The steps depend on one another: the driver's port comes from its output, requests to it
    // need that port, and the session that starts Chromium needs a driver that says it is ready.
    // False at any step leaves an object that can still be destroyed. The profile directory holds
    // the browser's state, so a fresh one starts with nothing remembered.
    bool Start(const QString &profile)
    {
        // Its port is its own choice, which it tells.
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&driver, &QProcess::readyReadStandardOutput, &driver,
                         [this] { told += driver.readAllStandardOutput(); });
        driver.start(QStringLiteral("/usr/bin/chromedriver"), {QStringLiteral("--port=0")});
        if (!driver.waitForStarted(20000))
            return false;
        static const QRegularExpression started(QStringLiteral("started successfully on port (\\d+)"));
        QRegularExpressionMatch match;
        if (!QTest::qWaitFor([&] { return (match = started.match(QString::fromUtf8(told))).hasMatch(); }, 30000))
            return false;
        port = quint16(match.captured(1).toUInt());
        // The port is announced before commands are sure to be taken, so the status is polled
        // until it says ready. A failed request reads as false here and is simply tried again.
        if (!QTest::qWaitFor([this] { return Call("GET", QStringLiteral("/status")).value("ready").toBool(); }, 30000))
            return false;
        // Only loopback: every name but 127.0.0.1 fails to resolve, so
        // nothing the browser does by itself leaves the machine.
        const QJsonArray args{QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                              QStringLiteral("--disable-gpu"), QStringLiteral("--disable-dev-shm-usage"),
                              QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
                              QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-sync"),
                              QStringLiteral("--disable-component-update"), QStringLiteral("--no-proxy-server"),
                              QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
                              QStringLiteral("--window-size=1200,800"),
                              QStringLiteral("--user-data-dir=") + profile};
        const QJsonObject options{{QStringLiteral("binary"), QStringLiteral("/usr/bin/chromium")},
                                  {QStringLiteral("args"), args}};
        const QJsonObject capabilities{
            {QStringLiteral("alwaysMatch"),
             QJsonObject{{QStringLiteral("browserName"), QStringLiteral("chrome")},
                         {QStringLiteral("goog:chromeOptions"), options}}}};
        // An error comes back as an object as well, but without a sessionId. The empty session is
        // therefore the sign of failure, and the whole answer is printed to show why.
        const QJsonObject created = Call("POST", QStringLiteral("/session"),
                                         QJsonObject{{QStringLiteral("capabilities"), capabilities}});
        session = created.value("sessionId").toString();
        if (session.isEmpty())
            qWarning() << "chromedriver:" << created;
        return !session.isEmpty();
    }

    // The session is ended while the driver still runs, because it is the driver that closes
    // Chromium. Terminating the driver first would leave no one to take that command.
    ~Browser()
    {
        if (!session.isEmpty())
            Call("DELETE", QStringLiteral("/session/") + session);
        if (driver.state() != QProcess::NotRunning) {
            driver.terminate();
            driver.waitForFinished(10000);
        }
    }

    // The command's "value", as an object ({"value": ...} as is for others).
    QJsonObject Call(const QByteArray &verb, const QString &path, const QJsonObject &body = {})
    {
        // Sends one command and waits for its answer with the event loop turning, so handlers of
        // other sockets and processes run during the call.
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // Shorter than the 90 seconds waited below, so a hanging request is aborted and counts as
        // finished before the wait gives up.
        request.setTransferTimeout(60000);
        QNetworkReply *reply = network.sendCustomRequest(request, verb,
                                                         verb == "GET" ? QByteArray() : QJsonDocument(body).toJson());
        (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 90000);
        // WebDriver wraps its results in "value". An object is handed out bare, so
        // {"value":{"ready":true}} gives {"ready":true}, while {"value":true} stays as it is. An
        // answer that is missing or not JSON gives an object without anything useful in it, whose
        // fields read as false, empty or 0.
        const QJsonValue value = QJsonDocument::fromJson(reply->readAll()).object().value("value");
        reply->deleteLater();
        return value.isObject() ? value.toObject() : QJsonObject{{QStringLiteral("value"), value}};
    }
    QJsonObject Session(const QByteArray &verb, const QString &path, const QJsonObject &body = {})
    {
        return Call(verb, QStringLiteral("/session/") + session + path, body);
    }

    void Open(const QString &url) { Session("POST", QStringLiteral("/url"), {{QStringLiteral("url"), url}}); }
    void Reload() { Session("POST", QStringLiteral("/refresh")); }
    // The script is a function body, so it needs a return to yield something. It should give a
    // boolean, number, string or array: Call() hands out an object bare, and the look-up of
    // "value" would then miss it.
    QJsonValue Run(const QString &script)
    {
        return Session("POST", QStringLiteral("/execute/sync"),
                       {{QStringLiteral("script"), script}, {QStringLiteral("args"), QJsonArray{}}})
            .value("value");
    }
    // Types into the element that selector finds (\uE007 is Enter).
    bool Type(const QString &selector, const QString &text)
    {
        // First the element's id is asked for, then the keys are sent to it. An unknown selector
        // brings an error object without an id, hence false. The result says only whether the
        // element was found.
        const QJsonObject found = Session("POST", QStringLiteral("/element"),
                                          {{QStringLiteral("using"), QStringLiteral("css selector")},
                                           {QStringLiteral("value"), selector}});
        // The long key is the fixed name under which the WebDriver standard returns an element
        // reference.
        const QString element = found.value("element-6066-11e4-a52e-4f735466cecf").toString();
        if (element.isEmpty())
            return false;
        Session("POST", QStringLiteral("/element/%1/value").arg(element), {{QStringLiteral("text"), text}});
        return true;
    }
    void Resize(int width, int height)
    {
        Session("POST", QStringLiteral("/window/rect"),
                {{QStringLiteral("width"), width}, {QStringLiteral("height"), height}});
    }
    QByteArray Screenshot()
    {
        // The image arrives as base64 text in the JSON and is decoded to the bytes of a PNG file.
        return QByteArray::fromBase64(Session("GET", QStringLiteral("/screenshot")).value("value").toString().toLatin1());
    }

    // The texts of the conversation's lines, and of who is present.
    QStringList Said() { return Texts(QStringLiteral("#log li .tekst")); }
    QStringList Present() { return Texts(QStringLiteral("#prisutni li")); }
    QStringList Texts(const QString &selector)
    {
        QStringList out;
        // The selector is pasted between single quotes in the script, so it must not contain any
        // itself. textContent gives the characters as shown, so markup that was sent as text
        // compares equal to what was sent. A failed call gives an empty list.
        const QJsonArray all = Run(QStringLiteral("return Array.from(document.querySelectorAll('%1'))"
                                                  ".map(e => e.textContent);").arg(selector))
                                   .toArray();
        for (const QJsonValue &v : all)
            out.append(v.toString());
        return out;
    }

private:
    QProcess driver;
    // What it printed: the port it took.
    QByteArray told;
    QNetworkAccessManager network;
    quint16 port = 0;
    QString session;
};

}

// Tests share one relay where they can. Those that need other options, an own environment or a
// restart start a relay of their own and leave the shared one running. Qt Test runs initTestCase()
// first and then the slots in the order declared here.
class WebTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void http_data();
    void http();
    void webSocketPeer();
    void browserBesideCodePage();
    void foreignOrigin_data();
    void foreignOrigin();
    void messageCap();
    void slowBrowserGoes();
    void badFrames_data();
    void badFrames();
    void pingFloodStaysBounded();
    void slowHeadsFromOneAddress();
    void securePageChurn();
    void browser();
    void browserGivesThePassphrase();

private:
    // Holds the history, the browser profiles and the passphrase file, under different names, so
    // that tests do not find one another's state. It is removed together with the test object.
    QTemporaryDir dir;
    std::unique_ptr<WebRelay> relay;
    // In the room all along: nothing on the web port may disturb it.
    Peer watcher;
};

void WebTest::initTestCase()
{
    // Without a history file. If anything fails in this function, Qt Test runs none of the tests,
    // so they may take the relay and the watcher as given.
    relay = std::make_unique<WebRelay>(QString());
    QVERIFY2(relay->Listening(), relay->output.constData());
    QVERIFY(watcher.Connect(relay->port));
    // The greeting has to be in before tests note the size of watcher.Received, or its late
    // arrival would look like something they caused.
    QTRY_VERIFY_WITH_TIMEOUT(watcher.Received.contains("prisutni:"), 20000);
}

void WebTest::http_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("type");

    // Concatenated into most of the requests below; the rows without it are the ones where a
    // missing Host is the point or where HTTP/1.0 does not require one.
    const QByteArray host = "Host: 127.0.0.1\r\n";
    QTest::newRow("page") << "GET / HTTP/1.1\r\n" + host + "\r\n" << QByteArray("200") << QByteArray("text/html");
    QTest::newRow("script") << "GET /app.js HTTP/1.1\r\n" + host + "\r\n" << QByteArray("200")
                            << QByteArray("text/javascript");
    // The query after the path must not keep the file from being found.
    QTest::newRow("style") << "GET /style.css?v=1 HTTP/1.1\r\n" + host + "\r\n" << QByteArray("200")
                           << QByteArray("text/css");
    QTest::newRow("head") << QByteArray("HEAD / HTTP/1.0\r\n\r\n") << QByteArray("200") << QByteArray("text/html");
    QTest::newRow("elsewhere") << "GET /../etc/passwd HTTP/1.1\r\n" + host + "\r\n" << QByteArray("404")
                               << QByteArray("text/plain");
    QTest::newRow("resource path") << "GET /:/web/app.js HTTP/1.1\r\n" + host + "\r\n" << QByteArray("404")
                                   << QByteArray("text/plain");
    QTest::newRow("post") << "POST / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n" << QByteArray("404")
                          << QByteArray("text/plain");
    QTest::newRow("socket without upgrade") << "GET /ws HTTP/1.1\r\n" + host + "\r\n" << QByteArray("404")
                                            << QByteArray("text/plain");
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01 hello\r\n\r\n") << QByteArray("400")
                             << QByteArray("text/plain");
    QTest::newRow("no host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray("400") << QByteArray("text/plain");
    QTest::newRow("bad header") << "GET / HTTP/1.1\r\n" + host + "no colon here\r\n\r\n" << QByteArray("400")
                                << QByteArray("text/plain");
    // The 9000 bytes sit in one otherwise valid header, so its size is the only reason for the
    // 400.
    QTest::newRow("head too long") << "GET / HTTP/1.1\r\n" + host + "X-A: " + QByteArray(9000, 'a') + "\r\n\r\n"
                                   << QByteArray("400") << QByteArray("text/plain");
}

void WebTest::http()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, type);
    // The watcher's byte count before the request; an equal count at the end shows that the room
    // was not told of it.
    const qsizetype before = watcher.Received.size();
    const QByteArray answer = Ask(relay->webPort, request);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status + ' '), answer.left(200).constData());
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n"));
    QVERIFY(head.contains("\r\nContent-Type: " + type));
    QVERIFY(head.contains("\r\nX-Content-Type-Options: nosniff"));
    // No inline script, nothing from anywhere else.
    QVERIFY(head.contains("\r\nContent-Security-Policy: default-src 'none'; script-src 'self';"));
    QVERIFY(!head.contains("unsafe-inline"));
    const bool headOnly = request.startsWith("HEAD ");
    // "Content-Length: " is 16 characters long, and the value ends at the next CR.
    const qsizetype length = head.mid(head.indexOf("Content-Length: ") + 16).split('\r').first().toLongLong();
    // The body is what remains after the head and the four bytes of the blank line. HEAD announces
    // a length but must send no body, so 0 is expected there.
    QCOMPARE(answer.size() - head.size() - 4, headOnly ? 0 : length);
    if (status == "200" && !headOnly)
        QVERIFY(length > 100);
    // The page names only its own files.
    if (type == "text/html" && !headOnly) {
        QVERIFY(answer.contains("<script src=\"/app.js\""));
        // Without an absolute address in it the page can load nothing from another host, and it
        // works under whatever name and port it was reached by.
        QVERIFY(!answer.contains("http://") && !answer.contains("https://"));
    }
    // The room heard nothing of it.
    QTest::qWait(0);
    // The turn of the event loop just before lets the watcher take in what has already reached its
    // socket; without it such bytes would go uncounted.
    QCOMPARE(watcher.Received.size(), before);
}

void WebTest::webSocketPeer()
{
    // The origin of the relay's own page, as a browser would send it. foreignOrigin() covers the
    // ones to be turned away.
    WebPeer web(QStringLiteral("http://127.0.0.1:%1").arg(relay->webPort));
    web.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(relay->webPort)));
    QTRY_VERIFY_WITH_TIMEOUT(web.Open, 20000);
    // A connection of the room: its number, told to everyone, the greeting.
    QTRY_VERIFY_WITH_TIMEOUT(web.Messages.size() >= 2, 20000);
    QVERIFY(web.Messages.first().startsWith(QStringLiteral("konekcija: ")));
    const QString number = web.Messages.first().mid(11);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.LastJoin(), number.toLatin1(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(web.Messages.filter(QRegularExpression(QStringLiteral("^prisutni: "))).size() == 1, 20000);
    // Split at spaces so that whole numbers are compared: "prisutni: 1 12" contains 12 but not 2.
    QVERIFY(web.Messages.filter(QStringLiteral("prisutni: ")).first().split(u' ').contains(number));

    // A name, and lines each way.
    web.socket.sendTextMessage(QStringLiteral("/ime Veb"));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.HasLine("ime: " + number.toLatin1() + " Veb"), 20000);
    web.socket.sendTextMessage(QStringLiteral("zdravo iz pregledača"));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.HasLine(number.toUtf8() + ": zdravo iz pregledača"), 20000);
    // The first line a peer receives announces its own connection, so this is the watcher's
    // number, which the relay puts before the lines it sends.
    const QByteArray own = watcher.Lines().first().mid(11);
    watcher.Send("odgovor\r\ndrugi red\r\n");
    // The second line is waited for and the first only checked below: the lines keep their order,
    // so the first must already be there.
    QTRY_VERIFY_WITH_TIMEOUT(web.Messages.contains(QString::fromLatin1(own + ": drugi red")), 20000);
    QVERIFY(web.Messages.contains(QString::fromLatin1(own + ": odgovor")));
    for (const QString &line : std::as_const(web.Messages))
        QVERIFY2(!line.contains(u'\n') && !line.contains(u'\r'), qPrintable(line));

    web.socket.close();
    QTRY_VERIFY_WITH_TIMEOUT(watcher.HasLine("dekonekcija: " + number.toLatin1()), 20000);
}

// A browser speaks UTF-8 whatever code page the relay's other peers use:
// it and a windows-1250 terminal read each other's Čačak.
void WebTest::browserBesideCodePage()
{
    // The encoding is a command line option, so the shared relay cannot serve here.
    WebRelay cp(QString(), 0, 0, {QStringLiteral("--encoding"), QStringLiteral("windows-1250")});
    QVERIFY(cp.Listening());
    // Both peers are on the same port of the same relay. One sends windows-1250 bytes and the
    // other nothing at all, and each is expected to read the browser's text in its own encoding.
    Peer terminal, utf8;
    QVERIFY(terminal.Connect(cp.port));
    QVERIFY(utf8.Connect(cp.port));
    QTRY_VERIFY_WITH_TIMEOUT(utf8.Received.contains("prisutni:"), 20000);
    const QByteArray terminalNumber = terminal.Lines().value(0).mid(11);
    WebPeer web(QStringLiteral("http://127.0.0.1:%1").arg(cp.webPort));
    web.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(cp.webPort)));
    QTRY_VERIFY_WITH_TIMEOUT(web.Messages.filter(QStringLiteral("prisutni: ")).size() == 1, 20000);
    const QByteArray webNumber = web.Messages.first().mid(11).toLatin1();

    // The literal is split because a hex escape takes in all hex digits that follow: "\xc8a" would
    // be read as one escape. In windows-1250 0xC8 is Č and 0xE8 is č.
    terminal.Send("\xc8" "a\xe8" "ak\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(web.Messages.contains(QString::fromLatin1(terminalNumber) + QStringLiteral(": Čačak")), 20000);
    web.socket.sendTextMessage(QStringLiteral("Čačak iz pregledača"));
    QTRY_VERIFY_WITH_TIMEOUT(utf8.HasLine(webNumber + QStringLiteral(": Čačak iz pregledača").toUtf8()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(terminal.HasLine(webNumber + ": \xc8" "a\xe8" "ak iz pregleda\xe8" "a"), 20000);
}

void WebTest::foreignOrigin_data()
{
    // The first three rows send the relay's proper Host and only the Origin is foreign. In the
    // last one the two agree with each other, and %1 stands for the port until the test fills it
    // in.
    QTest::addColumn<QString>("origin");
    QTest::newRow("another site") << QStringLiteral("http://drugi.example");
    QTest::newRow("another port") << QStringLiteral("http://127.0.0.1:1");
    // Browsers send the word null as the origin of pages that have none of their own, such as
    // sandboxed frames.
    QTest::newRow("null") << QStringLiteral("null");
    // A name of the attacker's that resolves to this machine.
    QTest::newRow("rebound name") << QStringLiteral("http://drugi.example:%1");
}

void WebTest::foreignOrigin()
{
    QFETCH(QString, origin);
    const qsizetype before = watcher.Received.size();
    const bool rebound = origin.contains(u'%');
    if (rebound)
        origin = origin.arg(relay->webPort);
    // For the rebound name Host and Origin are the same authority, drugi.example with the relay's
    // port. Comparing one with the other would let it in, so the 403 has to come from the name
    // itself.
    const QByteArray host = rebound ? QUrl(origin).authority().toLatin1()
                                    : "127.0.0.1:" + QByteArray::number(relay->webPort);
    // As a browser would send it from a page elsewhere.
    const QByteArray answer = Ask(relay->webPort, "GET /ws HTTP/1.1\r\nHost: " + host
                                                      + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                        "Sec-WebSocket-Version: 13\r\n"
                                                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: "
                                                      + origin.toLatin1() + "\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 403 "), answer.left(200).constData());
    // The same origin once more through a real WebSocket client. The raw request above proves the
    // status, this one that the client never gets as far as an open connection.
    WebPeer web(origin);
    web.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(relay->webPort)));
    QTRY_VERIFY_WITH_TIMEOUT(web.Closed || web.socket.state() == QAbstractSocket::UnconnectedState, 20000);
    QVERIFY(!web.Open);
    QTest::qWait(0);
    QCOMPARE(watcher.Received.size(), before);
}

void WebTest::messageCap()
{
    WebPeer web(QString{});
    web.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(relay->webPort)));
    // The greeting shows that the connection is in the room, and the first line by then holds its
    // number.
    QTRY_VERIFY_WITH_TIMEOUT(web.Messages.filter(QStringLiteral("prisutni: ")).size() == 1, 20000);
    const QString number = web.Messages.first().mid(11);
    // Just under the cap goes through as a line; over it ends the connection.
    const QString longest(64 * 1024 - 2, u'a');
    web.socket.sendTextMessage(longest);
    QTRY_VERIFY_WITH_TIMEOUT(watcher.Received.contains(number.toLatin1() + ": aaaa"), 20000);
    // 65537 characters, one more than 64 KiB, while the message before had 65534. They are a
    // different letter, so that a leaked part of this one could not be taken for the first.
    web.socket.sendTextMessage(QString(64 * 1024 + 1, u'b'));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.HasLine("dekonekcija: " + number.toLatin1()), 20000);
    // The departure is already in the watcher's input at this point, so anything relayed from the
    // message before it would be there too.
    QVERIFY(!watcher.Received.contains("bbbb"));
    QTRY_VERIFY_WITH_TIMEOUT(web.Closed, 20000);
}

void WebTest::slowBrowserGoes()
{
    // A browser that stops reading is a slow reader like any other: the
    // room holds the flood for it a while, then lets it go and goes on.
    qputenv("BRELVANA_STALL_LIMIT_MS", "2000");
    // The stall limit is read from the environment the process starts with, so it is set around
    // this constructor alone and does not reach relays started by other tests.
    WebRelay room{QString()};
    qunsetenv("BRELVANA_STALL_LIMIT_MS");
    QVERIFY2(room.Listening(), room.output.constData());
    Peer reader;
    QVERIFY(reader.Connect(room.port));
    QTRY_VERIFY_WITH_TIMEOUT(reader.Received.contains("prisutni:"), 20000);

    // Upgrades, then reads nothing more: what comes waits in the kernel.
    QTcpSocket stalled;
    // The test never reads from this socket. Qt stops at 4096 bytes, then the kernel's buffer
    // fills, and from then on the relay can write no more to it.
    stalled.setReadBufferSize(4096);
    stalled.connectToHost(QHostAddress::LocalHost, room.webPort);
    QVERIFY(stalled.waitForConnected(10000));
    stalled.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    // Until the stalled client has joined, LastJoin() is the reader's own number, which is also
    // its first line. A different one means the upgrade has gone through.
    QTRY_VERIFY_WITH_TIMEOUT(reader.LastJoin().size() > 0 && reader.LastJoin() != reader.Lines().first().mid(11), 20000);
    const QByteArray slow = reader.LastJoin();

    Peer flooder;
    QVERIFY(flooder.Connect(room.port));
    // Each line is 1002 bytes with its line end, so the flood comes to about 30 MB, meant to be
    // far more than the buffers between the relay and the stalled client hold.
    const QByteArray line = QByteArray(1000, 'x') + "\r\n";
    QByteArray flood;
    for (int i = 0; i < 30000; ++i)
        flood += line;
    flooder.Send(flood);
    // The line ends on both sides keep the number whole: a departure of 21 must not pass for one
    // of 2.
    QTRY_VERIFY_WITH_TIMEOUT(reader.Received.contains("\ndekonekcija: " + slow + "\r\n"), 60000);
    // Every byte of the flood still reaches the others.
    QTRY_COMPARE_WITH_TIMEOUT(std::count(reader.Received.cbegin(), reader.Received.cend(), 'x'), 30000 * 1000, 60000);
    QVERIFY(!flooder.Disconnected);
    QVERIFY(!reader.Disconnected);
}

void WebTest::badFrames_data()
{
    // The code is the one the relay's close frame must carry: 1002 for a broken protocol rule,
    // 1003 for a kind of data it does not take, 1007 for text that is not valid UTF-8, 1009 for a
    // message too big.
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("code");
    const QByteArray said = "zdravo";
    QTest::newRow("unmasked text") << ClientFrame(0x81, said, false) << 1002;
    QTest::newRow("reserved bit") << ClientFrame(0xc1, said) << 1002;
    QTest::newRow("binary") << ClientFrame(0x82, said) << 1003;
    // 0xC3 opens a two-byte character, but 0x28 cannot be its second byte.
    QTest::newRow("not UTF-8") << ClientFrame(0x81, said + "\xc3\x28") << 1007;
    QTest::newRow("continuation of nothing") << ClientFrame(0x80, said) << 1002;
    QTest::newRow("fragmented ping") << ClientFrame(0x09, said) << 1002;
    // Control frames may carry at most 125 bytes and must not be fragmented; this row goes one
    // byte over, and the row above leaves out FIN.
    QTest::newRow("long ping") << ClientFrame(0x89, QByteArray(126, 'p')) << 1002;
    // Each fragment alone is under 64 KiB and only the two together, 80000 bytes, are over. The
    // limit thus has to be kept on the message as it is put together, not on single frames.
    QTest::newRow("too big") << ClientFrame(0x01, QByteArray(40000, 'a')) + ClientFrame(0x80, QByteArray(40000, 'a'))
                             << 1009;
    // A close is answered with its own code, and the connection ends.
    QTest::newRow("close") << ClientFrame(0x88, QByteArray("\x03\xe8", 2)) << 1000;
}

// A frame a server must not take ends the connection with a close frame
// saying why; nothing of it reaches the room.
void WebTest::badFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, code);
    RawWeb web;
    QVERIFY(web.Open(relay->webPort));
    QTRY_VERIFY_WITH_TIMEOUT(web.Received.contains("prisutni: "), 20000);
    const QByteArray number = web.Number();
    QVERIFY(!number.isEmpty());
    // The join has to have reached the watcher before its size is noted, so that what follows is
    // only what came after the bad frame.
    QTRY_VERIFY_WITH_TIMEOUT(watcher.HasLine("konekcija: " + number), 20000);
    const qsizetype before = watcher.Received.size();
    web.socket.write(frame);
    QTRY_COMPARE_WITH_TIMEOUT(web.CloseCode(), code, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(web.socket.state() == QAbstractSocket::UnconnectedState, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(watcher.HasLine("dekonekcija: " + number), 20000);
    const QByteArray heard = watcher.Received.mid(before);
    // The departure itself is in here, but it ends with the number. Only a line said by this
    // connection has the number followed by a colon and a space.
    QVERIFY2(!heard.contains(number + ": "), heard.constData());
}

// Peers that ping without end, three never reading their pongs and one
// reading them: each is answered at its pace, only its own TCP window
// fills, and the relay's memory stays where it was.
void WebTest::pingFloodStaysBounded()
{
    WebRelay room{QString()};
    QVERIFY2(room.Listening(), room.output.constData());
    Peer a, b;
    QVERIFY(a.Connect(room.port));
    QVERIFY(b.Connect(room.port));
    QTRY_VERIFY_WITH_TIMEOUT(a.Received.contains("prisutni:") && b.Received.contains("prisutni:"), 20000);

    struct Pinger
    {
        // The socket is a member, so the array has to stay where it is: the handlers below hold
        // references to its elements.
        RawWeb web;
        qint64 written = 0;
        // The reader's pongs when this one last got a piece written.
        qint64 movedAt = 0;
    };
    std::array<Pinger, 4> pingers;
    Pinger &reader = pingers[3];
    QByteArray piece;
    // A masked ping with 125 bytes is 2 + 4 + 125 = 131 bytes, so the piece is 501 whole frames,
    // 65631 bytes. It can be sent again and again without ever breaking a frame in two.
    while (piece.size() < 64 * 1024)
        piece += ClientFrame(0x89, QByteArray(125, 'p'));
    // A pong is 0x8a, the length 0x7d (125) without a mask bit, and the ping's payload repeated.
    // Only the last of the four keeps reading, so its count serves as the clock for the others.
    const auto pongs = [&] { return reader.web.Received.count("\x8a\x7d" + QByteArray(125, 'p')); };
    const qint64 enough = 128 * 1024 * 1024;
    for (Pinger &p : pingers) {
        QVERIFY(p.web.Open(room.webPort));
        if (&p != &reader)
            p.web.StopReading();
        // Keeps about 256 KiB queued in Qt. bytesWritten calls it again as the kernel takes data;
        // once the relay stops reading this peer no signal comes, and written and movedAt stand
        // still.
        const auto pump = [&] {
            while (p.web.socket.state() == QAbstractSocket::ConnectedState && p.web.socket.bytesToWrite() < 256 * 1024
                   && p.written < enough) {
                p.web.socket.write(piece);
                p.written += piece.size();
                p.movedAt = pongs();
            }
        };
        QObject::connect(&p.web.socket, &QTcpSocket::bytesWritten, &p.web.socket, pump);
        // The first call has to be made by hand, since bytesWritten comes only after something was
        // written.
        pump();
    }
    qint64 most = 0;
    QTimer sample;
    // The peak is kept rather than the last value, so a short swell between samples taken 20 ms
    // apart is likely to be seen.
    QObject::connect(&sample, &QTimer::timeout, &sample,
                     [&] { most = std::max(most, ResidentKiB(room.process.processId())); });
    sample.start(20);
    // Until the reader has had pongs for a while (they come a few a
    // second) and every other has sent all or is no longer read.
    QTRY_VERIFY_WITH_TIMEOUT(pongs() >= 40 && std::all_of(pingers.begin(), pingers.end() - 1, [&](const Pinger &p) {
                                 // A peer counts as held back when the reader has had eight more
                                 // pongs since that peer last got a piece queued. Measuring by
                                 // pongs and not by seconds keeps this working on a slow machine.
                                 return p.written >= enough || pongs() - p.movedAt >= 8;
                             }),
                             180000);
    sample.stop();
    // The three that do not read may send 384 MiB of pings between them, so a relay storing a pong
    // for each would go past 300 MiB. The check for more than 0 makes sure that a sample was taken
    // at all.
    QVERIFY2(most > 0 && most < 300 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(most)));
    a.Send("još sam tu\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(b.Received.contains(": još sam tu\r\n"), 20000);
    QVERIFY(!a.Disconnected && !b.Disconnected);
}

// 500 request heads written slowly from one address keep no other
// address's page out: that address makes room among its own.
void WebTest::slowHeadsFromOneAddress()
{
    // Owns the sockets until the test ends, so the half-written heads stay open while the page is
    // asked for.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    int connected = 0;
    for (int i = 0; i < 500; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        QTcpSocket *s = socket.get();
        QObject::connect(s, &QTcpSocket::connected, s, [s, &connected] {
            ++connected;
            // Stops inside a header name, with no blank line to follow, so the relay can neither
            // answer the request nor reject it as malformed.
            s->write("GET / HTTP/1.1\r\nHo");
        });
        s->connectToHost(QHostAddress::LocalHost, relay->webPort);
        slow.push_back(std::move(socket));
    }
    QTRY_COMPARE_WITH_TIMEOUT(connected, 500, 20000);
    QTcpSocket page;
    QVERIFY(page.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
    QByteArray answer;
    QObject::connect(&page, &QTcpSocket::readyRead, &page, [&] { answer += page.readAll(); });
    page.connectToHost(QHostAddress::LocalHost, relay->webPort);
    // Written before the connection stands; Qt keeps it and sends it once connected. The source
    // address differs from that of the 500, which is what should get this request through.
    page.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Five seconds, with the slow connections still held open by the vector.
    QTRY_VERIFY_WITH_TIMEOUT(answer.startsWith("HTTP/1.1 200 "), 5000);
}

// Connections to the HTTPS page that close before their handshake, and
// others that stay silent, from one address: the port goes on serving,
// and a real HTTPS client from another address gets the page.
void WebTest::securePageChurn()
{
    QTemporaryDir state;
    // Points the relay's state directory at a temporary one, so the run neither uses nor changes
    // the user's own.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    WebRelay room(QString(), 0, 0,
                  {QStringLiteral("--tls-port"), QStringLiteral("any"), QStringLiteral("--web-tls-port"),
                   QStringLiteral("any")});
    qunsetenv("XDG_STATE_HOME");
    QVERIFY2(room.Listening(), room.output.constData());
    static const QRegularExpression secure(QStringLiteral("https://[^/]+:(\\d+)/"));
    QRegularExpressionMatch found;
    // Listening() waits only for the plain page's address, so the secure one needs its own wait.
    QTRY_VERIFY_WITH_TIMEOUT((found = secure.match(QString::fromUtf8(room.output))).hasMatch(), 20000);
    const quint16 securePort = quint16(found.captured(1).toUInt());

    const QHostAddress attacker(QStringLiteral("127.0.0.2"));
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    int closed = 0;
    // Parent of the short-lived sockets. Declared after the counter, it is destroyed first, so a
    // socket closing at the very end still finds the counter alive.
    QObject churned;
    const auto churn = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto *s = new QTcpSocket(&churned);
            (void)s->bind(attacker);
            // Aborted as soon as TCP is connected, so the relay sees a connection end without a
            // byte of a TLS handshake.
            QObject::connect(s, &QTcpSocket::connected, s, [s] { s->abort(); });
            // Counts the end of an attempt however it came about, and only then lets the socket
            // go. deleteLater is needed because this runs inside the socket's own signal.
            QObject::connect(s, &QTcpSocket::stateChanged, s, [s, &closed](QAbstractSocket::SocketState now) {
                if (now == QAbstractSocket::UnconnectedState) {
                    ++closed;
                    s->deleteLater();
                }
            });
            s->connectToHost(QHostAddress::LocalHost, securePort);
        }
    };
    // These never send anything and are held until the test ends, so the relay has 40 handshakes
    // pending while the others come and go.
    for (int i = 0; i < 40; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(attacker));
        socket->connectToHost(QHostAddress::LocalHost, securePort);
        idle.push_back(std::move(socket));
    }
    churn(100);
    QTRY_VERIFY_WITH_TIMEOUT(closed >= 100, 20000);
    // More churn while the real client asks.
    QTimer more;
    QObject::connect(&more, &QTimer::timeout, &more, [&] { churn(4); });
    // Four connections every 5 ms, at most about 800 a second, for as long as the real client is
    // connecting.
    more.start(5);

    QSslSocket page;
    // The test is about the port still serving, so the certificate is not checked.
    page.setPeerVerifyMode(QSslSocket::VerifyNone);
    QVERIFY(page.bind(QHostAddress(QStringLiteral("127.0.0.3"))));
    QByteArray answer;
    QObject::connect(&page, &QSslSocket::readyRead, &page, [&] { answer += page.readAll(); });
    // The request waits for the end of the handshake. The five seconds below therefore cover
    // connecting, the handshake and the answer.
    QObject::connect(&page, &QSslSocket::encrypted, &page,
                     [&] { page.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
    page.connectToHostEncrypted(QStringLiteral("127.0.0.1"), securePort);
    QTRY_VERIFY_WITH_TIMEOUT(answer.startsWith("HTTP/1.1 200 "), 5000);
    QVERIFY(answer.contains("Veza je šifrovana"));
    more.stop();
}

void WebTest::browser()
{
    if (!QFile::exists(QStringLiteral("/usr/bin/chromedriver")) || !QFile::exists(QStringLiteral("/usr/bin/chromium")))
        QSKIP("chromium and chromium-driver are not installed (./dev.sh test installs them)");
    const QString history = dir.filePath(QStringLiteral("browser.db"));
    // In a unique_ptr so that the relay can be stopped in the middle of the test and a second one
    // started on the same history file.
    auto kept = std::make_unique<WebRelay>(history);
    QVERIFY(kept->Listening());
    const quint16 port = kept->port, webPort = kept->webPort;

    Peer nc;
    QVERIFY(nc.Connect(port));
    nc.Send("/ime Nc\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(nc.Received.contains("ime: "), 20000);

    Browser browser;
    QVERIFY(browser.Start(dir.filePath(QStringLiteral("profile"))));
    browser.Open(kept->Page());
    // The first time it asks for a name, and keeps it.
    QTRY_VERIFY_WITH_TIMEOUT(browser.Run(QStringLiteral("return document.getElementById('ime-dijalog').open;")).toBool(),
                             30000);
    QVERIFY(browser.Type(QStringLiteral("#ime"), QStringLiteral("Ana\uE007")));
    // Before the page joins, LastJoin() is nc's own number, whose name is Nc, so this holds only
    // once a newer connection has taken the name Ana.
    QTRY_VERIFY_WITH_TIMEOUT(nc.LastJoin().size() > 0 && nc.HasLine("ime: " + nc.LastJoin() + " Ana"), 30000);
    const QByteArray web = nc.LastJoin();
    QVERIFY(browser.Type(QStringLiteral("#unos"), QStringLiteral("zdravo iz pregledača\uE007")));
    QTRY_VERIFY_WITH_TIMEOUT(nc.HasLine(web + ": zdravo iz pregledača"), 30000);
    QCOMPARE(browser.Run(QStringLiteral("return document.getElementById('unos').value;")).toString(), QString());

    // What nc says shows on the page, as the characters it sent.
    nc.Send("odgovor <b>x</b>\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(browser.Said().contains(QStringLiteral("odgovor <b>x</b>")), 30000);
    // Had the text been put in as HTML, there would be a b element in the log.
    QCOMPARE(browser.Run(QStringLiteral("return document.querySelectorAll('#log b').length;")).toInt(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(browser.Present().contains(QStringLiteral("Ana")) && browser.Present().contains(QStringLiteral("Nc")),
                             30000);
    QCOMPARE(browser.Present().size(), 2);

    // A private line shows who wrote to whom, set apart; a click on a name
    // starts one.
    nc.Send("/msg Ana samo za tebe\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(browser.Run(QStringLiteral(
                                 "return Array.from(document.querySelectorAll('#log .privatno'))"
                                 ".map(e => e.textContent).join('|');"))
                                 .toString()
                                 .contains(QStringLiteral("Nc → Ana") + QStringLiteral("samo za tebe")),
                             30000);
    // The script empties the field again after reading it, so that the text typed later does not
    // end up behind "/msg Nc ".
    QCOMPARE(browser.Run(QStringLiteral("const nc = Array.from(document.querySelectorAll('#prisutni li'))"
                                        ".find(e => e.textContent === 'Nc'); nc.click();"
                                        "const v = document.getElementById('unos').value;"
                                        "document.getElementById('unos').value = ''; return v;"))
                 .toString(),
             QStringLiteral("/msg Nc "));

    // Runs only when the variable names a directory; the pictures are for people to look at and
    // nothing is compared with them.
    if (const QString shots = qEnvironmentVariable("BRELVANA_SCREENSHOTS"); !shots.isEmpty()) {
        nc.Send("Može li neko da pogleda štampač na drugom spratu?\r\n");
        QVERIFY(browser.Type(QStringLiteral("#unos"), QStringLiteral("Idem odmah, javljam za pet minuta.\uE007")));
        QTRY_VERIFY_WITH_TIMEOUT(browser.Said().size() >= 6, 30000);
        const auto shoot = [&](const QString &name) {
            QFile file(shots + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(browser.Screenshot());
        };
        shoot(QStringLiteral("web-desktop.png"));
        browser.Resize(390, 844);
        // Gives the page time to lay itself out at the phone's width before the picture is taken.
        QTest::qWait(500);
        shoot(QStringLiteral("web-phone.png"));
        browser.Resize(1200, 800);
    }

    // A reload shows the history, with the name remembered.
    browser.Reload();
    QTRY_VERIFY_WITH_TIMEOUT(browser.Said().contains(QStringLiteral("zdravo iz pregledača"))
                                 && browser.Said().contains(QStringLiteral("odgovor <b>x</b>")),
                             30000);
    QVERIFY(!browser.Run(QStringLiteral("return document.getElementById('ime-dijalog').open;")).toBool());
    QTRY_VERIFY_WITH_TIMEOUT(nc.HasLine("ime: " + nc.LastJoin() + " Ana"), 30000);

    // The relay goes and comes back: the page reconnects by itself, and
    // shows what was said meanwhile, and every line once.
    kept.reset();
    QTRY_VERIFY_WITH_TIMEOUT(browser.Run(QStringLiteral("return document.getElementById('stanje').textContent;"))
                                 .toString()
                                 .contains(QStringLiteral("prekinuta")),
                             30000);
    // What cannot go now stays where it was typed.
    QVERIFY(browser.Type(QStringLiteral("#unos"), QStringLiteral("čeka u polju\uE007")));
    QCOMPARE(browser.Run(QStringLiteral("return document.getElementById('unos').value;")).toString(),
             QStringLiteral("čeka u polju"));
    // The same ports, because the open page knows only its old address, and the same history, so
    // that it can be shown the earlier lines. Note the order: web port first.
    kept = std::make_unique<WebRelay>(history, webPort, port);
    QVERIFY(kept->Listening());
    // A new peer, since nc's connection went down with the first relay.
    Peer back;
    QVERIFY(back.Connect(port));
    back.Send("dok niste bili tu\r\n");
    // The relay sends a line to its own author as well, so seeing it come back proves that it was
    // taken.
    QTRY_VERIFY_WITH_TIMEOUT(back.Received.contains(": dok niste bili tu"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(back.HasLine("ime: " + back.LastJoin() + " Ana") , 60000);
    back.Send("posle povratka\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(browser.Said().contains(QStringLiteral("posle povratka")), 30000);
    // Enter alone: the text left in the field while the relay was away is what gets sent.
    QVERIFY(browser.Type(QStringLiteral("#unos"), QStringLiteral("\uE007")));
    QTRY_VERIFY_WITH_TIMEOUT(back.HasLine(back.LastJoin() + ": čeka u polju"), 30000);
    const QStringList said = browser.Said();
    for (const QString &line : {QStringLiteral("zdravo iz pregledača"), QStringLiteral("odgovor <b>x</b>"),
                                QStringLiteral("dok niste bili tu"), QStringLiteral("posle povratka")})
        QVERIFY2(said.count(line) == 1, qPrintable(line + QStringLiteral(": ") + said.join(u'|')));
}

// The page asks for the passphrase the relay wants, asks again when it is
// wrong, and gives its name once it is in.
void WebTest::browserGivesThePassphrase()
{
    if (!QFile::exists(QStringLiteral("/usr/bin/chromedriver")) || !QFile::exists(QStringLiteral("/usr/bin/chromium")))
        QSKIP("chromium and chromium-driver are not installed (./dev.sh test installs them)");
    const QString file = dir.filePath(QStringLiteral("lozinka"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("sezame, otvori se\n");
    f.close();
    // Hides the member of the same name: this test talks to a relay of its own, which wants a
    // passphrase.
    WebRelay relay(QString(), 0, 0, QStringList{QStringLiteral("--passphrase-file"), file});
    QVERIFY(relay.Listening());
    Peer nc;
    QVERIFY(nc.Connect(relay.port));
    // Passphrase first, then the name, as the relay takes lines in order. The file's line end is
    // not part of the passphrase.
    nc.Send("/lozinka sezame, otvori se\r\n/ime Nc\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(nc.Received.contains("ime: "), 20000);

    Browser browser;
    // A profile of its own, so the name Ana kept by the other browser test is unknown and the name
    // dialog opens.
    QVERIFY(browser.Start(dir.filePath(QStringLiteral("profile-lozinka"))));
    browser.Open(relay.Page());
    const QString open = QStringLiteral("return document.getElementById('lozinka-dijalog').open;");
    QTRY_VERIFY_WITH_TIMEOUT(browser.Run(open).toBool(), 30000);
    QVERIFY(browser.Type(QStringLiteral("#lozinka"), QStringLiteral("nije ta\uE007")));
    // The dialog is open before the answer too, so only the error text shows that the wrong try
    // was turned down.
    QTRY_VERIFY_WITH_TIMEOUT(browser.Run(open).toBool()
                                 && browser.Run(QStringLiteral("return document.getElementById('lozinka-greska')"
                                                               ".textContent;")).toString().contains(QStringLiteral("Pogrešna")),
                             30000);
    // WebDriver adds keys to what a field already holds, so this works only if the page has
    // emptied it after the wrong try.
    QVERIFY(browser.Type(QStringLiteral("#lozinka"), QStringLiteral("sezame, otvori se\uE007")));
    QTRY_VERIFY_WITH_TIMEOUT(!browser.Run(open).toBool(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(browser.Run(QStringLiteral("return document.getElementById('ime-dijalog').open;")).toBool(),
                             30000);
    QVERIFY(browser.Type(QStringLiteral("#ime"), QStringLiteral("Ana\uE007")));
    QTRY_VERIFY_WITH_TIMEOUT(nc.LastJoin().size() > 0 && nc.HasLine("ime: " + nc.LastJoin() + " Ana"), 30000);
    const QByteArray web = nc.LastJoin();
    QVERIFY(browser.Type(QStringLiteral("#unos"), QStringLiteral("ušla sam\uE007")));
    QTRY_VERIFY_WITH_TIMEOUT(nc.HasLine(web + ": ušla sam"), 30000);
    nc.Send("dobro došla\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(browser.Said().contains(QStringLiteral("dobro došla")), 30000);
    // Neither try is on the page, in the relay's log, or relayed.
    for (const QString &said : browser.Said())
        QVERIFY2(!said.contains(QStringLiteral("sezame")) && !said.contains(QStringLiteral("nije ta")), qPrintable(said));
    // The output holds both of the relay's channels, so this covers whatever it printed.
    QVERIFY(!relay.output.contains("sezame") && !relay.output.contains("nije ta"));
    // nc sent the passphrase itself, so this also shows that a peer's own try is not echoed back
    // to it.
    QCOMPARE(nc.Received.count("sezame"), 0);
}

// Runs on a QCoreApplication, which gives the event loop without needing a display; Chromium is a
// separate, headless process.
QTEST_GUILESS_MAIN(WebTest)
#include "tst_web.moc"
