/*
 * Runs the built relay as a separate process and checks how it gets on with systemd: sockets
 * handed to it, readiness and status messages, a clean stop on SIGTERM, and the unit files. A test
 * opens a notify socket, has the relay started either through systemd-socket-activate or directly,
 * and then talks to it over real connections. What the relay reports comes back by three paths:
 * datagrams on the notify socket, its standard output and its standard error. These are collected
 * piece by piece, so checks poll the growing text. Socket choices must be set before the activated
 * relay is started.
 */
#include "tests/TestPeer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QSslSocket>
#include <QtTest>

#include <csignal>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Where a Type=notify service's messages go: a datagram socket of the
// test's own, passed on as NOTIFY_SOCKET.
struct NotifySocket
{
    // The path lies in a temporary directory of its own, so runs side by side do not meet. bound
    // turns true only if the socket was made, the path fitted and the bind succeeded.
    NotifySocket()
    {
        Path = dir.filePath(QStringLiteral("notify"));
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(Path);
        // Strictly less, so at least one zero byte of the cleared address is left after the path
        // to end it.
        if (fd >= 0 && size_t(path.size()) < sizeof address.sun_path) {
            memcpy(address.sun_path, path.constData(), size_t(path.size()));
            bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        }
    }
    ~NotifySocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Every message so far, one datagram each.
    QList<QByteArray> Messages()
    {
        char buffer[4096];
        ssize_t n;
        // Reads until nothing is waiting, when recv gives -1; it does not block. A bad descriptor
        // ends the loop the same way.
        while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
            messages.append(QByteArray(buffer, int(n)));
        return messages;
    }
    // Looks for a whole line, so "STATUS=Konekcija: 1" is not found in "STATUS=Konekcija: 12".
    // Messages are kept and searched from the first, so a line that came once is found by every
    // later call, whatever came after it.
    bool Received(const QByteArray &line)
    {
        for (const QByteArray &message : Messages()) {
            if (message.split('\n').contains(line))
                return true;
        }
        return false;
    }
    QTemporaryDir dir;
    QString Path;
    int fd = -1;
    bool bound = false;
    QList<QByteArray> messages;
};

// A socket of 127.0.0.1 on a port the kernel picked, listening (or a
// datagram one, bound), opened by the test and handed on to
// systemd-socket-activate, as systemd hands its own: never let go before
// the program has it.
struct BoundSocket
{
    // Port 0 in the cleared address lets the kernel choose, and getsockname reads the choice back.
    // If a step fails, port stays 0, which is how the caller knows.
    explicit BoundSocket(bool datagram)
    {
        // No SOCK_CLOEXEC here, unlike the notify socket: bash has to inherit this descriptor when
        // it is executed.
        fd = ::socket(AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || (!datagram && ::listen(fd, 128) != 0)
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~BoundSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    quint16 port = 0;
};

const QString socketActivate = QStringLiteral("systemd-socket-activate");

// The real daemon under systemd-socket-activate, which binds the sockets,
// waits for the first client and then starts the relay on them.
struct Activated
{
    // Listens on count ports of 127.0.0.1 (or datagram ones).
    bool Start(int count, const QString &notifyPath, bool datagram = false)
    {
        ports.clear();
        // Held by pointer, since a copied BoundSocket would close the same descriptor twice. The
        // test's own descriptors are closed when Start returns; by then the child has inherited
        // its copies.
        std::vector<std::unique_ptr<BoundSocket>> sockets;
        // bash moves them to 3, 4, ... (through high numbers, so none is
        // written over) and tells systemd-socket-activate that they are its
        // (LISTEN_FDS, LISTEN_PID), which it passes on with its own.
        QString moves, into;
        // With two sockets on descriptors 12 and 3, the first exec moves them to 200 and 201, the
        // second to 3 and 4. Moving 12 straight to 3 would have overwritten the second socket
        // before its turn.
        for (int i = 0; i < count; ++i) {
            sockets.push_back(std::make_unique<BoundSocket>(datagram));
            if (sockets.back()->port == 0)
                return false;
            ports.append(sockets.back()->port);
            moves += QStringLiteral(" %1<&%2 %2<&-").arg(200 + i).arg(sockets.back()->fd);
            into += QStringLiteral(" %1<&%2 %2<&-").arg(3 + i).arg(200 + i);
        }
        // exec replaces bash without changing the process id, so $$ is still the right LISTEN_PID
        // once systemd-socket-activate runs in its place.
        const QString script = QStringLiteral("exec%1; exec%2; LISTEN_FDS=%3 LISTEN_PID=$$ exec \"$@\"")
                                   .arg(moves, into).arg(count);
        // The word after the script becomes $0; "$@" starts with the one after that, the program
        // to run.
        QStringList arguments{QStringLiteral("-c"), script, QStringLiteral("bash"), socketActivate};
        // It passes on only the environment it is told to.
        arguments << QStringLiteral("-E") << QStringLiteral("NOTIFY_SOCKET=") + notifyPath;
        // A port of its own that is taken: the relay must not try it.
        arguments << QStringLiteral(BRELVANA_RELAY_EXE) << QStringLiteral("--port")
                  << QString::number(taken.serverPort());
        // The page's socket is the one on its port.
        if (pageSocket >= 0)
            arguments << QStringLiteral("--web-port") << QString::number(ports.at(pageSocket));
        // The TLS sockets too, with a certificate made in the state folder.
        if (tlsSocket >= 0) {
            // Two neighbouring entries of ports are used, so count must be at least tlsSocket + 2:
            // with tlsSocket 1, three sockets.
            arguments << QStringLiteral("--tls-port") << QString::number(ports.at(tlsSocket))
                      << QStringLiteral("--web-tls-port") << QString::number(ports.at(tlsSocket + 1));
            // Put in front of the relay's path, because what follows the path is passed to the
            // relay as its own arguments.
            arguments.insert(arguments.indexOf(QStringLiteral(BRELVANA_RELAY_EXE)),
                             QStringLiteral("--setenv=STATE_DIRECTORY=") + state.path());
        }
        process.start(QStringLiteral("bash"), arguments);
        // One such line is expected for each socket. The wait also ends if the process exits
        // early, and the second call to listening() then turns that into a failure without waiting
        // out the 20 seconds.
        const auto listening = [&] { return Err().count("Listening on") == count; };
        return QTest::qWaitFor([&] { return listening() || process.state() == QProcess::NotRunning; }, 20000)
            && listening();
    }
    // The wait after the kill lets the process end before its QProcess is destroyed.
    ~Activated()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Reading empties the process's buffer, so the text is added to err and the whole of it
    // returned; a check can be repeated without losing earlier output. Out() does the same.
    QByteArray Err()
    {
        err += process.readAllStandardError();
        return err;
    }
    QByteArray Out()
    {
        out += process.readAllStandardOutput();
        return out;
    }
    // A test must have this listening before Start, which reads its port for --port; until then
    // serverPort() is 0.
    QTcpServer taken;
    // An index into ports, not a descriptor; -1 leaves the page's option out.
    int pageSocket = -1;
    // The TLS socket, and the page's over HTTPS after it.
    int tlsSocket = -1;
    // Given to the relay as STATE_DIRECTORY when tlsSocket is set, and removed with this object.
    QTemporaryDir state;
    QList<quint16> ports;
    QProcess process;
    QByteArray err, out;
};

}

class tst_service : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servesOnSocketsItIsGiven();
    void servesPageOnItsSocket();
    void servesTlsOnItsSockets();
    void notifiesWhenListeningItself_data();
    void notifiesWhenListeningItself();
    void refusesSocketThatDoesNotListen();
    void unitsVerify();
};

void tst_service::initTestCase()
{
    // A failure here stops the whole run, rather than letting each test wait for a program that
    // cannot start.
    QVERIFY(QFile::exists(QStringLiteral(BRELVANA_RELAY_EXE)));
}

void tst_service::servesOnSocketsItIsGiven()
{
    if (QStandardPaths::findExecutable(socketActivate).isEmpty())
        QSKIP("systemd-socket-activate is not installed (Debian package systemd)");
    NotifySocket notify;
    QVERIFY(notify.bound);
    Activated relay;
    QVERIFY(relay.taken.listen(QHostAddress::Any, 0));
    QVERIFY2(relay.Start(2, notify.Path), relay.Err().constData());

    // The first client is what starts the relay; both sockets feed one room.
    TestPeer a, b;
    // The socket is listening already, so the kernel can complete this connection before the relay
    // runs and keep it queued until the relay accepts it.
    QVERIFY(a.Connect(relay.ports.at(0)));
    QTRY_VERIFY_WITH_TIMEOUT(notify.Received("READY=1"), 20000);
    QVERIFY(b.Connect(relay.ports.at(1)));
    // One line for a itself and one for b. This has to be counted before anybody leaves, as
    // "dekonekcija: " contains "konekcija: " too.
    QTRY_COMPARE_WITH_TIMEOUT(a.Received.count("konekcija: "), 2, 10000);
    b.Send("preko druge utičnice\n");
    QTRY_VERIFY_WITH_TIMEOUT(a.Received.contains(": preko druge utičnice\r\n"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(notify.Received("STATUS=Konekcija: 2"), 10000);
    // The address line names the port systemd bound.
    QTRY_VERIFY_WITH_TIMEOUT(relay.Out().contains(" port:" + QByteArray::number(relay.ports.at(0)) + "\n"), 10000);

    b.Close();
    QTRY_VERIFY_WITH_TIMEOUT(a.Received.contains("dekonekcija: "), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(notify.Received("STATUS=Konekcija: 1"), 10000);

    ::kill(pid_t(relay.process.processId()), SIGTERM);
    // The relay has to handle SIGTERM and return 0; being killed by the signal would show as
    // CrashExit.
    QVERIFY(relay.process.waitForFinished(10000));
    QCOMPARE(relay.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relay.process.exitCode(), 0);
    QVERIFY(notify.Received("STOPPING=1"));
    // "zauzet" is the word in the error for a port in use. The port given with --port is held by
    // taken, so its absence here means the relay kept to the sockets it was given.
    QVERIFY2(!relay.Err().contains("zauzet"), relay.Err().constData());
}

void tst_service::servesPageOnItsSocket()
{
    if (QStandardPaths::findExecutable(socketActivate).isEmpty())
        QSKIP("systemd-socket-activate is not installed (Debian package systemd)");
    NotifySocket notify;
    QVERIFY(notify.bound);
    Activated relay;
    QVERIFY(relay.taken.listen(QHostAddress::Any, 0));
    // Start reads this, so it is set first: ports.at(1) becomes --web-port and ports.at(0) is left
    // for the chat.
    relay.pageSocket = 1;
    QVERIFY2(relay.Start(2, notify.Path), relay.Err().constData());
    TestPeer chat;
    QVERIFY(chat.Connect(relay.ports.at(0)));
    QTRY_VERIFY_WITH_TIMEOUT(notify.Received("READY=1"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(chat.Received.contains("prisutni: "), 10000);

    // HTTP on the other socket, and nobody joins the room for it.
    TestPeer page;
    QVERIFY(page.Connect(relay.ports.at(1)));
    page.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The answer is checked only after the server has closed the connection, when it has arrived
    // in full.
    QTRY_VERIFY_WITH_TIMEOUT(page.Disconnected, 10000);
    QVERIFY2(page.Received.startsWith("HTTP/1.1 200 OK\r\n"), page.Received.left(100).constData());
    QVERIFY(page.Received.contains("<!DOCTYPE html>"));
    QTRY_VERIFY_WITH_TIMEOUT(relay.Out().contains("Stranica: http://"), 10000);
    QVERIFY(relay.Out().contains(":" + QByteArray::number(relay.ports.at(1)) + "/\n"));
    // The one line is chat's own; a page request that joined the room would have made it two.
    QCOMPARE(chat.Received.count("konekcija: "), 1);
}

void tst_service::servesTlsOnItsSockets()
{
    if (QStandardPaths::findExecutable(socketActivate).isEmpty())
        QSKIP("systemd-socket-activate is not installed (Debian package systemd)");
    NotifySocket notify;
    QVERIFY(notify.bound);
    Activated relay;
    QVERIFY(relay.taken.listen(QHostAddress::Any, 0));
    // Three sockets: 0 for the plain chat, 1 for the chat over TLS, 2 for the page over HTTPS.
    relay.tlsSocket = 1;
    QVERIFY2(relay.Start(3, notify.Path), relay.Err().constData());
    TestPeer chat;
    QVERIFY(chat.Connect(relay.ports.at(0)));
    QTRY_VERIFY_WITH_TIMEOUT(notify.Received("READY=1"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(chat.Received.contains("prisutni: "), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(relay.Out().contains("TLS: port " + QByteArray::number(relay.ports.at(1)) + ", otisak SHA-256 "),
                             10000);
    QVERIFY(QFile::exists(relay.state.filePath(QStringLiteral("tls-key.pem"))));

    // The certificate is made during the run and no authority vouches for it, so its errors are
    // ignored. The handler must be connected before the handshake starts, or the errors would end
    // it.
    const auto encrypted = [](QSslSocket &socket, quint16 port) {
        QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&socket] { socket.ignoreSslErrors(); });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        return socket.waitForEncrypted(20000);
    };
    QSslSocket secure;
    QVERIFY(encrypted(secure, relay.ports.at(1)));
    secure.write("preko TLS-a\n");
    // The line sent over TLS reaches the plain connection, so both kinds share one room.
    QTRY_VERIFY_WITH_TIMEOUT(chat.Received.contains(": preko TLS-a\r\n"), 10000);

    QSslSocket page;
    QVERIFY(encrypted(page, relay.ports.at(2)));
    page.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // The condition is evaluated on every poll, and each time adds only what has newly arrived, so
    // answer grows until the page's end is in it.
    QTRY_VERIFY_WITH_TIMEOUT((answer += page.readAll()).contains("</html>"), 10000);
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(100).constData());
    QTRY_VERIFY_WITH_TIMEOUT(relay.Out().contains("https://"), 10000);
    QVERIFY(relay.Out().contains(":" + QByteArray::number(relay.ports.at(2)) + "/\n"));
}

void tst_service::notifiesWhenListeningItself_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("no sockets given") << QStringList{};
    // Descriptors meant for another process are not the relay's to take.
    QTest::newRow("sockets of another process")
        << QStringList{QStringLiteral("LISTEN_PID=1"), QStringLiteral("LISTEN_FDS=1")};
}

void tst_service::notifiesWhenListeningItself()
{
    QFETCH(QStringList, environment);
    NotifySocket notify;
    QVERIFY(notify.bound);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), notify.Path);
    // Splits at the first "=": "LISTEN_PID=1" gives the name LISTEN_PID and the value 1. A further
    // "=" would stay in the value.
    for (const QString &variable : environment)
        env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(BRELVANA_RELAY_EXE), QStringList{"--port", "0"});
    QTRY_VERIFY_WITH_TIMEOUT(notify.Received("READY=1"), 20000);
    QVERIFY(notify.Received("STATUS=Konekcija: 0"));

    QByteArray out;
    // Port 0 was asked for, so this line is the only way to learn the real one. MultilineOption
    // lets ^ and $ match at any line of the output, and $ also keeps a half-read port number from
    // being taken while its line is incomplete.
    const QRegularExpression line(QStringLiteral("^Adresa: [0-9.]+ port:(\\d+)$"),
                                  QRegularExpression::MultilineOption);
    QTRY_VERIFY_WITH_TIMEOUT(line.match(QString::fromUtf8(out += process.readAllStandardOutput())).hasMatch(),
                             20000);
    const quint16 port = quint16(line.match(QString::fromUtf8(out)).captured(1).toUInt());
    QVERIFY(port != 0);
    TestPeer a;
    QVERIFY(a.Connect(port));
    QTRY_VERIFY_WITH_TIMEOUT(notify.Received("STATUS=Konekcija: 1"), 10000);

    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
}

void tst_service::refusesSocketThatDoesNotListen()
{
    if (QStandardPaths::findExecutable(socketActivate).isEmpty())
        QSKIP("systemd-socket-activate is not installed (Debian package systemd)");
    NotifySocket notify;
    Activated relay;
    QVERIFY(relay.taken.listen(QHostAddress::Any, 0));
    // The last argument makes the handed-over socket a UDP one, bound but not listening.
    QVERIFY2(relay.Start(1, notify.Path, true), relay.Err().constData());
    // A datagram wakes it up and starts the relay on a UDP socket.
    QUdpSocket udp;
    udp.writeDatagram("x", QHostAddress::LocalHost, relay.ports.at(0));
    QVERIFY(relay.process.waitForFinished(20000));
    QCOMPARE(relay.process.exitCode(), 1);
    // The error has to name the unit setting that gives a listening stream socket, so that an
    // administrator knows what to change.
    QVERIFY2(relay.Err().contains("ListenStream="), relay.Err().constData());
    QVERIFY(!notify.Received("READY=1"));
}

void tst_service::unitsVerify()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed (Debian package systemd)");
    // The units as installed, except that the relay is the one just built.
    QTemporaryDir dir;
    const QDir source(QStringLiteral(BRELVANA_SOURCE_DIR "/debian"));
    QStringList units;
    for (const QString &name : {QStringLiteral("brelvana-relay.socket"), QStringLiteral("brelvana-relay.service")}) {
        QFile in(source.filePath(name));
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray text = in.readAll();
        QFile out(dir.filePath(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        // replace() changes the array it is called on, so it works on a copy of the constant text.
        // The file is flushed and closed when out goes out of scope, before systemd-analyze reads
        // it.
        out.write(QByteArray(text).replace("/usr/bin/brelvana-relay", BRELVANA_RELAY_EXE));
        units << out.fileName();
    }

    // Documentation= must name a page that man finds: the one built.
    QProcess process;
    QStringList arguments{QStringLiteral("verify")};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (QStandardPaths::findExecutable(QStringLiteral("man")).isEmpty())
        arguments << QStringLiteral("--man=no");
    else
        env.insert(QStringLiteral("MANPATH"), QStringLiteral(BRELVANA_MAN_DIR));
    process.setProcessEnvironment(env);
    process.start(analyze, arguments + units);
    QVERIFY(process.waitForFinished(60000));
    const QByteArray said = process.readAllStandardOutput() + process.readAllStandardError();
    // Any output fails the test, even a warning that leaves the exit code at 0, and is shown as
    // the reason.
    QVERIFY2(said.isEmpty(), said.constData());
    QCOMPARE(process.exitCode(), 0);
}

// No window is made in this process, so a QCoreApplication is enough and the tests need no
// display.
QTEST_GUILESS_MAIN(tst_service)
#include "tst_service.moc"
