#include "tests/TestPeer.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArrayList LinesOf(const QByteArray &bytes)
{
    QByteArrayList lines = bytes.split('\n');
    lines.removeLast();
    for (QByteArray &line : lines)
        line.chop(line.endsWith('\r') ? 1 : 0);
    return lines;
}

// The number in the last "konekcija: N" line of what a peer received.
QByteArray LastJoin(const QByteArray &received)
{
    QByteArray number;
    for (const QByteArray &line : LinesOf(received))
        if (line.startsWith("konekcija: "))
            number = line.mid(11);
    return number;
}

// Runs a tool to its end; its standard output, or empty when it failed.
QByteArray Run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(20000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// What `openssl x509 -noout -fingerprint -sha256` says of a PEM certificate.
QByteArray OpensslFingerprint(const QByteArray &pem)
{
    const QByteArray out = Run(QStringLiteral("openssl"), {"x509", "-noout", "-fingerprint", "-sha256"}, pem).trimmed();
    return out.mid(out.indexOf('=') + 1);
}

// The certificate a TLS port serves, as `openssl s_client -showcerts` shows it.
QByteArray ServedCertificate(quint16 port)
{
    const QByteArray out = Run(QStringLiteral("openssl"), {"s_client", "-showcerts", "-connect",
                                                          QStringLiteral("127.0.0.1:%1").arg(port)});
    const qsizetype begin = out.indexOf("-----BEGIN CERTIFICATE-----");
    const QByteArray end = "-----END CERTIFICATE-----";
    const qsizetype last = out.indexOf(end, begin);
    return begin < 0 || last < 0 ? QByteArray() : out.mid(begin, last + end.size() - begin) + '\n';
}

// A relay (brelvana-relay, or brelvana --headless) with TLS on a free
// port, its own certificate kept in a state folder of the test's.
struct TlsRelay
{
    TlsRelay(const QString &state, const QStringList &extra = {}, bool desktop = false,
             const QProcessEnvironment &more = {})
    {
        QStringList arguments{"--port", "0", "--tls-port", "any", "--web-port", "0",
                              "--no-announce"};
        if (desktop)
            arguments.prepend(QStringLiteral("--headless"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), state);
        environment.remove(QStringLiteral("STATE_DIRECTORY"));
        environment.insert(more);
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { output += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                         [this] { errors += process.readAllStandardError(); });
        process.start(desktop ? QStringLiteral(BRELVANA_EXE) : QStringLiteral(BRELVANA_RELAY_EXE), arguments + NoPacing() + extra);
    }
    ~TlsRelay()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        process.waitForFinished(10000);
    }
    // Waits for the plain port's line and the TLS one, and reads both.
    bool Listening()
    {
        static const QRegularExpression tls(QStringLiteral("^TLS: port (\\d+), otisak SHA-256 ([0-9A-F:]+)$"),
                                            QRegularExpression::MultilineOption);
        QRegularExpressionMatch match;
        if (!WaitForListeningPort([this] { return output; }, port)
            || !QTest::qWaitFor([&] { return (match = tls.match(QString::fromUtf8(output))).hasMatch(); }, 20000))
            return false;
        tlsPort = quint16(match.captured(1).toUInt());
        fingerprint = match.captured(2).toLatin1();
        return true;
    }
    // The encrypted page's port (--web-tls-port any) once the log tells
    // it ("Stranica: https://A:P/"); 0 when it does not.
    quint16 SecurePagePort()
    {
        static const QRegularExpression page(QStringLiteral("^Stranica: .*https://[^:]+:(\\d+)/"),
                                             QRegularExpression::MultilineOption);
        QRegularExpressionMatch match;
        if (!QTest::qWaitFor([&] { return (match = page.match(QString::fromUtf8(output))).hasMatch(); }, 20000))
            return 0;
        return quint16(match.captured(1).toUInt());
    }
    QProcess process;
    QByteArray output;
    QByteArray errors;
    quint16 port = 0;
    quint16 tlsPort = 0;
    QByteArray fingerprint;
};

// A command-line TLS client (openssl s_client, ncat --ssl), typing into
// its standard input what Send gets. A stalled one writes into a pipe
// nobody reads: once that is full, it reads nothing more from its socket.
struct ToolPeer
{
    ToolPeer(const QString &tool, quint16 port, bool stalled = false)
    {
        if (stalled && ::pipe2(unread, O_CLOEXEC) == 0)
            process.setChildProcessModifier([this] { ::dup2(unread[1], 1); });
        else
            QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                             [this] { Received += process.readAllStandardOutput(); });
        const QString where = QStringLiteral("127.0.0.1");
        if (tool == QLatin1String("ncat"))
            process.start(QStringLiteral("ncat"), {"--ssl", where, QString::number(port)});
        else
            process.start(QStringLiteral("openssl"),
                          {"s_client", "-quiet", "-connect", where + u':' + QString::number(port)});
    }
    ~ToolPeer()
    {
        process.kill();
        process.waitForFinished(10000);
        for (const int fd : unread)
            if (fd >= 0)
                ::close(fd);
    }
    void Send(const QByteArray &bytes) { process.write(bytes); }
    // A stalled one reads its output again.
    void Resume()
    {
        ::fcntl(unread[0], F_SETFL, O_NONBLOCK);
        resumed = std::make_unique<QSocketNotifier>(unread[0], QSocketNotifier::Read);
        QObject::connect(resumed.get(), &QSocketNotifier::activated, resumed.get(), [this] {
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(unread[0], buffer, sizeof buffer)) > 0)
                Received.append(buffer, n);
        });
    }
    bool HasLine(const QByteArray &line) const { return LinesOf(Received).contains(line); }
    QProcess process;
    QByteArray Received;
    int unread[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> resumed;
};

// A TLS peer of the test's own.
struct TlsPeer : QObject
{
    TlsPeer()
    {
        connect(&socket, &QSslSocket::sslErrors, this, [this] { socket.ignoreSslErrors(); });
        connect(&socket, &QSslSocket::disconnected, this, [this] { Disconnected = true; });
        connect(&socket, &QSslSocket::readyRead, this, [this] { Received += socket.readAll(); });
    }
    bool Connect(quint16 port)
    {
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        return socket.waitForEncrypted(20000);
    }
    QSslSocket socket;
    QByteArray Received;
    bool Disconnected = false;
};

// Makes a key and a self-signed certificate of the kind given with openssl.
bool MakeCertificate(const QString &kind, const QString &cert, const QString &key, const QStringList &more = {})
{
    QStringList arguments{"req", "-x509", "-subj", "/CN=proba", "-days", "2", "-keyout", key, "-out", cert};
    if (kind == QLatin1String("rsa"))
        arguments << "-newkey" << "rsa:2048";
    else if (kind == QLatin1String("ed25519"))
        arguments << "-newkey" << "ed25519";
    else
        arguments << "-newkey" << "ec" << "-pkeyopt" << "ec_paramgen_curve:P-256";
    arguments << (more.isEmpty() ? QStringList{"-nodes"} : more);
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// How many descriptors a process has open.
int OpenDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a tool said on both its outputs, whatever its exit code.
QByteArray Said(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(300000))
        process.kill();
    return process.readAll();
}

// A process's resident memory, in KiB.
qint64 ResidentKib(qint64 pid)
{
    for (const QByteArray &line : ReadFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').constFirst().toLongLong();
    return 0;
}

// Connections to a port opened and at once closed, from loopback addresses
// other than 127.0.0.1, on threads of their own, as fast as they go, until
// the object goes: from 127.0.0.2 alone (a churn), or from 200 addresses,
// each closed with a reset (a flood).
struct Attack
{
    Attack(quint16 port, bool flood, int threads = 3)
    {
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([this, port, flood, t] {
                for (quint32 n = 0; !stop; ++n) {
                    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                    if (fd < 0)
                        continue;
                    const int on = 1;
                    // The port at connect: the attack's own TIME_WAITs would end it at bind.
                    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
                    sockaddr_in from{};
                    from.sin_family = AF_INET;
                    from.sin_addr.s_addr = htonl(flood ? 0x7f000002 + (n * 7 + quint32(t) * 61) % 200 : 0x7f000002);
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_port = htons(port);
                    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0
                        && (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 || errno == EINPROGRESS))
                        ++connects;
                    if (flood) {
                        const linger reset{1, 0};
                        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    }
                    ::close(fd);
                }
            });
    }
    ~Attack()
    {
        stop = true;
        for (std::thread &worker : workers)
            worker.join();
    }
    std::atomic<bool> stop{false};
    std::atomic<quint64> connects{0};
    std::vector<std::thread> workers;
};

}

class tst_tls : public QObject
{
    Q_OBJECT

private slots:
    void chatsWithPlainPeers_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("desktop");
        QTest::newRow("openssl s_client, brelvana-relay") << QStringLiteral("openssl") << false;
        QTest::newRow("ncat --ssl, brelvana-relay") << QStringLiteral("ncat") << false;
        QTest::newRow("openssl s_client, brelvana --headless") << QStringLiteral("openssl") << true;
        QTest::newRow("ncat --ssl, brelvana --headless") << QStringLiteral("ncat") << true;
    }

    void chatsWithPlainPeers()
    {
        QFETCH(QString, tool);
        QFETCH(bool, desktop);
        QTemporaryDir state;
        TlsRelay relay(state.path(), {}, desktop);
        QVERIFY2(relay.Listening(), relay.output + relay.errors);
        TestPeer plain;
        QVERIFY(plain.Connect(relay.port));
        QTRY_VERIFY(!LastJoin(plain.Received).isEmpty());
        const QByteArray plainNumber = LastJoin(plain.Received);

        ToolPeer secure(tool, relay.tlsPort);
        QTRY_VERIFY_WITH_TIMEOUT(LastJoin(plain.Received) != plainNumber, 20000);
        const QByteArray secureNumber = LastJoin(plain.Received);
        // A full member: greeted with who is there, as a plain peer is.
        QTRY_VERIFY_WITH_TIMEOUT(secure.HasLine("prisutni: " + plainNumber + ' ' + secureNumber), 20000);

        secure.Send("zdravo preko TLS-a, čćđšž\n");
        QTRY_VERIFY_WITH_TIMEOUT(plain.HasLine(secureNumber + ": zdravo preko TLS-a, čćđšž"), 20000);
        plain.Send("odgovor nešifrovano\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(secure.HasLine(plainNumber + ": odgovor nešifrovano"), 20000);
        QVERIFY(plain.HasLine(plainNumber + ": odgovor nešifrovano"));

        secure.process.kill();
        QTRY_VERIFY_WITH_TIMEOUT(plain.HasLine("dekonekcija: " + secureNumber), 20000);
        QVERIFY(relay.output.contains("konekcija: " + secureNumber));
    }

    void ownCertificateAndFingerprint()
    {
        QTemporaryDir state;
        QByteArray first;
        for (int start = 0; start < 2; ++start) {
            TlsRelay relay(state.path());
            QVERIFY2(relay.Listening(), relay.output + relay.errors);
            const QByteArray served = ServedCertificate(relay.tlsPort);
            QVERIFY(!served.isEmpty());
            QCOMPARE(relay.fingerprint, OpensslFingerprint(served));
            QCOMPARE(relay.fingerprint.size(), 32 * 3 - 1);
            // Kept: a second start serves the same certificate.
            if (start == 0)
                first = relay.fingerprint;
            QCOMPARE(relay.fingerprint, first);
        }
        const QString folder = state.path() + QStringLiteral("/brelvana/");
        QCOMPARE(OpensslFingerprint(ReadFile(folder + QStringLiteral("tls-cert.pem"))), first);
        struct stat key = {};
        QCOMPARE(::stat(QFile::encodeName(folder + QStringLiteral("tls-key.pem")).constData(), &key), 0);
        QCOMPARE(key.st_mode & 07777, mode_t(0600));
        const QByteArray subject = Run(QStringLiteral("openssl"), {"x509", "-noout", "-subject", "-enddate", "-in",
                                                                  folder + QStringLiteral("tls-cert.pem")});
        QVERIFY2(subject.contains("CN = " + QSysInfo::machineHostName().toUtf8()), subject);
        QVERIFY2(subject.contains(QByteArray::number(QDate::currentDate().year() + 10)), subject);
        // Named as clients check names, which read the alternative names only.
        const QString certificate = folder + QStringLiteral("tls-cert.pem");
        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        const QByteArray names = Run(QStringLiteral("openssl"), {"x509", "-noout", "-ext", "subjectAltName", "-in", certificate});
        for (const QByteArray &name : {"DNS:" + host, "DNS:" + host + ".local", QByteArray("DNS:localhost"),
                                       QByteArray("IP Address:127.0.0.1")})
            QVERIFY2(names.contains(name), names);
        for (const QString &name : {QString::fromUtf8(host), QStringLiteral("localhost")})
            QCOMPARE(Said(QStringLiteral("openssl"), {"verify", "-CAfile", certificate, "-verify_hostname", name, certificate}).trimmed(),
                     (certificate + QStringLiteral(": OK")).toUtf8());

        QProcess asked;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
        environment.remove(QStringLiteral("STATE_DIRECTORY"));
        asked.setProcessEnvironment(environment);
        asked.start(QStringLiteral(BRELVANA_RELAY_EXE), {"--fingerprint"});
        QVERIFY(asked.waitForFinished(30000));
        QCOMPARE(asked.exitCode(), 0);
        QCOMPARE(asked.readAllStandardOutput(), first + '\n');
    }

    void fingerprintMakesTheCertificate()
    {
        QTemporaryDir state;
        QProcess asked;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("STATE_DIRECTORY"), state.path());
        asked.setProcessEnvironment(environment);
        asked.start(QStringLiteral(BRELVANA_RELAY_EXE), {"--fingerprint"});
        QVERIFY(asked.waitForFinished(30000));
        QCOMPARE(asked.exitCode(), 0);
        const QByteArray printed = asked.readAllStandardOutput().trimmed();
        QCOMPARE(printed, OpensslFingerprint(ReadFile(state.path() + QStringLiteral("/tls-cert.pem"))));
        // Nothing but the two files is left behind.
        QCOMPARE(QDir(state.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"tls-cert.pem", "tls-key.pem"}));
    }

    void usersCertificate_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("RSA") << QStringLiteral("rsa");
        QTest::newRow("P-256") << QStringLiteral("ec");
        QTest::newRow("Ed25519") << QStringLiteral("ed25519");
    }

    void usersCertificate()
    {
        QFETCH(QString, kind);
        QTemporaryDir files;
        const QString cert = files.filePath(QStringLiteral("c.pem")), key = files.filePath(QStringLiteral("k.pem"));
        QVERIFY(MakeCertificate(kind, cert, key));
        TlsRelay relay(files.path(), {"--cert", cert, "--key", key});
        QVERIFY2(relay.Listening(), relay.output + relay.errors);
        QCOMPARE(relay.fingerprint, OpensslFingerprint(ReadFile(cert)));
        QCOMPARE(OpensslFingerprint(ServedCertificate(relay.tlsPort)), relay.fingerprint);
        // None of its own is made beside it.
        QVERIFY(!QFile::exists(files.filePath(QStringLiteral("brelvana"))));
        TestPeer plain;
        QVERIFY(plain.Connect(relay.port));
        ToolPeer secure(QStringLiteral("openssl"), relay.tlsPort);
        secure.Send("s ključem korisnika\n");
        QTRY_VERIFY_WITH_TIMEOUT(LinesOf(plain.Received).constLast().endsWith(": s ključem korisnika"), 20000);
    }

    void unusableCertificate_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("key of another certificate") << QStringLiteral("other") << QByteArray("ne idu zajedno");
        QTest::newRow("no key file") << QStringLiteral("missing") << QByteArray("ne mogu da pročitam ključ");
        QTest::newRow("key with a passphrase") << QStringLiteral("encrypted") << QByteArray("bez lozinke");
        QTest::newRow("certificate that is none") << QStringLiteral("garbage") << QByteArray("nije sertifikat");
        QTest::newRow("key that is a folder") << QStringLiteral("folder") << QByteArray("ključ");
    }

    void unusableCertificate()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, said);
        QTemporaryDir files;
        QString cert = files.filePath(QStringLiteral("c.pem")), key = files.filePath(QStringLiteral("k.pem"));
        if (fault == QLatin1String("encrypted")) {
            QVERIFY(MakeCertificate(QStringLiteral("ec"), cert, key, {"-passout", "pass:tajna"}));
        } else {
            QVERIFY(MakeCertificate(QStringLiteral("ec"), cert, key));
            if (fault == QLatin1String("other")) {
                cert = files.filePath(QStringLiteral("other.pem"));
                QVERIFY(MakeCertificate(QStringLiteral("ec"), cert, files.filePath(QStringLiteral("other-key.pem"))));
            }
            if (fault == QLatin1String("missing"))
                key = files.filePath(QStringLiteral("nema.pem"));
            if (fault == QLatin1String("folder"))
                key = files.path();
            if (fault == QLatin1String("garbage")) {
                QFile file(cert);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write("ovo nije sertifikat\n");
            }
        }
        for (const bool fingerprintOnly : {false, true}) {
            QProcess process;
            process.start(QStringLiteral(BRELVANA_RELAY_EXE),
                          QStringList{"--port", "0", "--tls-port", "any", "--web-port", "0",
                                      "--no-announce", "--cert", cert, "--key", key}
                              + (fingerprintOnly ? QStringList{"--fingerprint"} : QStringList{}));
            QVERIFY(process.waitForFinished(30000));
            QCOMPARE(process.exitCode(), 1);
            const QByteArray errors = process.readAllStandardError();
            QVERIFY2(errors.startsWith("brelvana-relay: TLS: ") && errors.contains(said), errors);
            // The key's contents are never shown.
            QVERIFY(!errors.contains("PRIVATE KEY"));
            QVERIFY2(!process.readAllStandardOutput().contains("Adresa:"), "it listened");
        }
    }

    void requireTls_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QByteArray>("end");
        QTest::newRow("lines") << QStringList{} << QByteArray("\r\n");
        QTest::newRow("legacy wire") << QStringList{"--legacy-wire"} << QByteArray();
    }

    void requireTls()
    {
        QFETCH(QStringList, extra);
        QFETCH(QByteArray, end);
        QTemporaryDir state;
        TlsRelay relay(state.path(), QStringList{"--require-tls"} + extra);
        QVERIFY2(relay.Listening(), relay.output + relay.errors);
        TestPeer plain;
        QVERIFY(plain.Connect(relay.port));
        QTRY_VERIFY_WITH_TIMEOUT(plain.Disconnected, 20000);
        QCOMPARE(plain.Received, "greška: ovaj server prima samo šifrovane veze, na portu "
                                     + QByteArray::number(relay.tlsPort) + " (TLS)" + end);
        // Never in the room: nobody is told it came.
        QVERIFY(!relay.output.contains("konekcija:"));

        TlsPeer secure;
        QVERIFY(secure.Connect(relay.tlsPort));
        secure.socket.write("šifrovano\n");
        QTRY_VERIFY_WITH_TIMEOUT(relay.output.contains(": šifrovano"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(secure.Received.contains(": šifrovano"), 20000);
    }

    void stalledTlsReaderDoesNotHoldUpOthers()
    {
        QTemporaryDir state;
        QProcessEnvironment quick;
        quick.insert(QStringLiteral("BRELVANA_STALL_LIMIT_MS"), QStringLiteral("1000"));
        TlsRelay relay(state.path(), {}, false, quick);
        QVERIFY2(relay.Listening(), relay.output + relay.errors);
        TestPeer reader;
        QVERIFY(reader.Connect(relay.port));
        QTRY_VERIFY_WITH_TIMEOUT(!LastJoin(reader.Received).isEmpty(), 20000);
        const QByteArray readerNumber = LastJoin(reader.Received);
        ToolPeer stalled(QStringLiteral("openssl"), relay.tlsPort, true);
        QTRY_VERIFY_WITH_TIMEOUT(LastJoin(reader.Received) != readerNumber, 20000);
        const QByteArray stalledNumber = LastJoin(reader.Received);
        TlsPeer flooder;
        QVERIFY(flooder.Connect(relay.tlsPort));
        QTRY_VERIFY_WITH_TIMEOUT(LastJoin(reader.Received) != stalledNumber, 20000);
        const QByteArray flooderNumber = LastJoin(reader.Received);
        // A TLS peer holds three: its socket and the pair's two ends.
        const int withBoth = OpenDescriptors(relay.process.processId());

        // Numbered lines, sent as fast as the TLS socket takes them.
        const int lines = 200000;
        int sent = 0;
        const auto more = [&] {
            while (sent < lines && flooder.socket.bytesToWrite() + flooder.socket.encryptedBytesToWrite() < 256 * 1024)
                flooder.socket.write(QByteArray::number(sent++).rightJustified(8, '0') + QByteArray(90, 'x') + '\n');
        };
        connect(&flooder.socket, &QSslSocket::encryptedBytesWritten, this, more);
        more();

        QTRY_VERIFY_WITH_TIMEOUT(reader.HasLine("dekonekcija: " + stalledNumber), 120000);
        const QByteArray last = flooderNumber + ": " + QByteArray::number(lines - 1).rightJustified(8, '0')
            + QByteArray(90, 'x');
        QTRY_VERIFY_WITH_TIMEOUT(reader.Received.endsWith(last + "\r\n"), 120000);
        // Every line, once and in order, to the plain reader and back to
        // the TLS sender.
        for (const QByteArray *received : {&reader.Received, &flooder.Received}) {
            int next = 0;
            for (const QByteArray &line : LinesOf(*received)) {
                if (!line.startsWith(flooderNumber + ": "))
                    continue;
                QCOMPARE(line.mid(flooderNumber.size() + 2, 8), QByteArray::number(next).rightJustified(8, '0'));
                ++next;
            }
            if (received == &flooder.Received)
                QTRY_VERIFY_WITH_TIMEOUT(flooder.Received.endsWith(last + "\r\n"), 120000);
            else
                QCOMPARE(next, lines);
        }
        QVERIFY(!flooder.Disconnected);
        // Let go by the relay, its connection closed while it still reads
        // nothing; once it reads again, it finds the end.
        QTRY_COMPARE_WITH_TIMEOUT(OpenDescriptors(relay.process.processId()), withBoth - 3, 20000);
        stalled.Resume();
        QTRY_COMPARE_WITH_TIMEOUT(stalled.process.state(), QProcess::NotRunning, 120000);
    }

    // Connections that never finish their handshake: at most the
    // per-address limit of them from one address, each for a bounded time.
    void silentHandshakesAreBounded()
    {
        QTemporaryDir state;
        TlsRelay relay(state.path(), {"--max-per-address", "2", "--limit-loopback"});
        QVERIFY2(relay.Listening(), relay.output + relay.errors);
        std::vector<std::unique_ptr<TestPeer>> silent;
        for (int i = 0; i < 3; ++i) {
            silent.push_back(std::make_unique<TestPeer>());
            QVERIFY(silent.back()->Connect(relay.tlsPort));
        }
        QTRY_VERIFY_WITH_TIMEOUT(silent[2]->Disconnected, 20000);
        QVERIFY(!silent[0]->Disconnected && !silent[1]->Disconnected);
        // The plain port is not held up meanwhile.
        TestPeer plain;
        QVERIFY(plain.Connect(relay.port));
        QTRY_VERIFY_WITH_TIMEOUT(plain.Received.contains("prisutni: "), 20000);
        // Let go once their time is up; then there is room again.
        QTRY_VERIFY_WITH_TIMEOUT(silent[0]->Disconnected && silent[1]->Disconnected, 60000);
        QVERIFY(silent[0]->Received.isEmpty());
        ToolPeer secure(QStringLiteral("openssl"), relay.tlsPort);
        secure.Send("posle tišine\n");
        QTRY_VERIFY_WITH_TIMEOUT(plain.Received.contains(": posle tišine\r\n"), 20000);
    }

    // More silent connections than the relay does handshakes at once
    // (512), from one address it does not limit: the ones waiting longest
    // make room, and a real client still gets in at once, not after
    // their ten seconds.
    void silentCrowdLeavesRoomForAClient()
    {
        QTemporaryDir state;
        TlsRelay relay(state.path(), {});
        QVERIFY2(relay.Listening(), relay.output + relay.errors);
        TestPeer plain;
        QVERIFY(plain.Connect(relay.port));
        QTRY_VERIFY_WITH_TIMEOUT(plain.Received.contains("prisutni: "), 20000);
        std::vector<std::unique_ptr<TestPeer>> silent;
        for (int i = 0; i < 600; ++i) {
            silent.push_back(std::make_unique<TestPeer>());
            QVERIFY(silent.back()->Connect(relay.tlsPort));
        }
        // Past the bound, a newcomer that was simply refused would never
        // get its line through.
        ToolPeer secure(QStringLiteral("openssl"), relay.tlsPort);
        secure.Send("kroz gužvu\n");
        QTRY_VERIFY_WITH_TIMEOUT(plain.Received.contains(": kroz gužvu\r\n"), 30000);
        QVERIFY(silent.front()->Disconnected);
    }

    // What the TLS port agrees to: TLS 1.3, and under TLS 1.2 only ECDHE
    // with AES-GCM or ChaCha20-Poly1305, with the server's own certificate
    // (P-256) and with an RSA one of the user's.
    void cipherSuites_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QStringList>("client");
        // What s_client says of the session; empty: refused.
        QTest::addColumn<QByteArray>("agreed");
        const auto tls12 = [](const char *cipher) { return QStringList{"-tls1_2", "-cipher", QString::fromLatin1(cipher)}; };
        const auto row = [](const char *name, const char *certificate, const QStringList &client, const QByteArray &agreed) {
            QTest::newRow(name) << QString::fromLatin1(certificate) << client << agreed;
        };
        row("TLS 1.3", "own", {"-tls1_3"}, "New, TLSv1.3, Cipher is TLS_");
        for (const char *cipher : {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-CHACHA20-POLY1305"})
            row(cipher, "own", tls12(cipher), QByteArray("New, TLSv1.2, Cipher is ") + cipher);
        for (const char *cipher : {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-CHACHA20-POLY1305"})
            row(cipher, "rsa", tls12(cipher), QByteArray("New, TLSv1.2, Cipher is ") + cipher);
        row("X25519 first, whatever the client's order", "own", {"-tls1_2", "-groups", "P-384:P-256:X25519"},
            "Server Temp Key: X25519");
        row("CBC with SHA-1", "own", tls12("ECDHE-ECDSA-AES128-SHA"), {});
        row("CBC with SHA-384", "own", tls12("ECDHE-ECDSA-AES256-SHA384"), {});
        row("ECDHE-RSA CBC", "rsa", tls12("ECDHE-RSA-AES128-SHA256"), {});
        row("RSA key exchange, GCM", "rsa", tls12("AES128-GCM-SHA256"), {});
        row("RSA key exchange, CBC", "rsa", tls12("AES256-SHA"), {});
        row("finite-field DHE", "rsa", tls12("DHE-RSA-AES128-GCM-SHA256"), {});
        row("ARIA-GCM", "own", tls12("ECDHE-ECDSA-ARIA128-GCM-SHA256"), {});
        row("AES-CCM", "own", tls12("ECDHE-ECDSA-AES128-CCM"), {});
        row("TLS 1.1", "own", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, {});
    }

    void cipherSuites()
    {
        QFETCH(QString, certificate);
        QFETCH(QStringList, client);
        QFETCH(QByteArray, agreed);
        QTemporaryDir files;
        QStringList extra;
        if (certificate == QLatin1String("rsa")) {
            const QString cert = files.filePath(QStringLiteral("c.pem")), key = files.filePath(QStringLiteral("k.pem"));
            QVERIFY(MakeCertificate(certificate, cert, key));
            extra = QStringList{"--cert", cert, "--key", key};
        }
        TlsRelay relay(files.path(), extra);
        QVERIFY2(relay.Listening(), relay.output + relay.errors);
        const QByteArray said = Said(QStringLiteral("openssl"),
                                     QStringList{"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(relay.tlsPort)} + client);
        if (agreed.isEmpty())
            QVERIFY2(!said.contains("New, TLS") && !said.contains("prisutni:"), said);
        else
            QVERIFY2(said.contains(agreed), said);
    }

    // What an auditing tool finds on the TLS port: nothing it calls
    // obsolete, weak or vulnerable.
    void auditFindsNothing()
    {
        const QString testssl = QStandardPaths::findExecutable(QStringLiteral("testssl"));
        if (testssl.isEmpty())
            QSKIP("testssl (Debian's testssl.sh) is not installed");
        QTemporaryDir state;
        TlsRelay relay(state.path());
        QVERIFY2(relay.Listening(), relay.output + relay.errors);
        // Protocols, cipher categories, forward secrecy, the server's
        // order and the known attacks; not the certificate's trust, which a
        // self-made one has not.
        const QByteArray report = Said(testssl, {"--warnings", "off", "--color", "0", "--quiet", "--protocols", "--std",
                                                 "--fs", "--server-preference", "--vulnerable",
                                                 QStringLiteral("127.0.0.1:%1").arg(relay.tlsPort)});
        QVERIFY2(report.contains("Done "), report);
        QByteArrayList found;
        for (const QByteArray &line : report.split('\n'))
            if (line.contains("NOT ok") || line.contains("VULNERABLE") || line.contains("potentially")
                || (line.contains("Obsolete") && !line.contains("not offered")))
                found << line;
        QVERIFY2(found.isEmpty(), found.join('\n'));
    }

    // One address opening and closing idle connections as fast as it
    // can: a real client from another address still gets its greeting.
    void idleChurnLeavesRoomForAClient()
    {
        QTemporaryDir state;
        TlsRelay relay(state.path());
        QVERIFY2(relay.Listening(), relay.output + relay.errors);
        Attack churn(relay.tlsPort, false);
        QTRY_VERIFY_WITH_TIMEOUT(churn.connects > 10000, 60000);
        ToolPeer secure(QStringLiteral("openssl"), relay.tlsPort);
        QTRY_VERIFY_WITH_TIMEOUT(secure.Received.contains("prisutni: "), 20000);
    }

    // A flood of connects from many addresses leaves the relay's memory
    // near where it was, during it and after; a client gets in after it.
    void connectFloodKeepsMemoryBounded()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's own heap says nothing of the relay's");
#endif
        QTemporaryDir state;
        TlsRelay relay(state.path());
        QVERIFY2(relay.Listening(), relay.output + relay.errors);
        {
            ToolPeer warm(QStringLiteral("openssl"), relay.tlsPort);
            QTRY_VERIFY_WITH_TIMEOUT(warm.Received.contains("prisutni: "), 20000);
        }
        const qint64 pid = relay.process.processId();
        const qint64 before = ResidentKib(pid);
        qint64 most = before;
        QTimer sample;
        connect(&sample, &QTimer::timeout, this, [&] { most = qMax(most, ResidentKib(pid)); });
        sample.start(20);
        {
            Attack flood(relay.tlsPort, true);
            QTRY_VERIFY_WITH_TIMEOUT(flood.connects > 300000, 120000);
        }
        sample.stop();
        // Generous: a connection before its first byte costs a few hundred
        // bytes; the relay as it was took a quarter of a GiB and more.
        QVERIFY2(most - before < 32 * 1024, QByteArray::number(most - before) + " KiB more");
        QTRY_VERIFY2_WITH_TIMEOUT(ResidentKib(pid) - before < 16 * 1024, QByteArray::number(ResidentKib(pid) - before) + " KiB more",
                                  30000);
        ToolPeer secure(QStringLiteral("openssl"), relay.tlsPort);
        QTRY_VERIFY_WITH_TIMEOUT(secure.Received.contains("prisutni: "), 20000);
    }

    void pageOverHttps()
    {
        QTemporaryDir state;
        TlsRelay relay(state.path(), {"--web-tls-port", "any"});
        QVERIFY2(relay.Listening(), relay.output + relay.errors);
        const quint16 webPort = relay.SecurePagePort();
        QVERIFY2(webPort != 0, relay.output);

        TlsPeer page;
        QVERIFY(page.Connect(webPort));
        QCOMPARE(page.socket.peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper(),
                 relay.fingerprint);
        page.socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(webPort) + "\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(page.Disconnected, 20000);
        QVERIFY2(page.Received.startsWith("HTTP/1.1 200 OK\r\n"), page.Received.left(200));
        QVERIFY(page.Received.contains("<code>" + relay.fingerprint + "</code>"));

        TestPeer plain;
        QVERIFY(plain.Connect(relay.port));
        const QString origin = QStringLiteral("https://127.0.0.1:%1").arg(webPort);
        QWebSocket browser(origin);
        connect(&browser, &QWebSocket::sslErrors, &browser, [&browser] { browser.ignoreSslErrors(); });
        QStringList heard;
        connect(&browser, &QWebSocket::textMessageReceived, &browser, [&heard](const QString &m) { heard << m; });
        browser.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/ws").arg(webPort)));
        QTRY_VERIFY_WITH_TIMEOUT(browser.state() == QAbstractSocket::ConnectedState, 20000);
        browser.sendTextMessage(QStringLiteral("iz pregledača"));
        QTRY_VERIFY_WITH_TIMEOUT(LinesOf(plain.Received).constLast().endsWith(": iz pregledača"), 20000);
    }
};

QTEST_GUILESS_MAIN(tst_tls)
#include "tst_tls.moc"
