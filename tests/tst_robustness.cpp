// The relay server against peers that misbehave: slow readers, floods,
// abrupt ends, hostile bytes, and a process that runs out of descriptors.

#include "ChatPort.h"
#include "CodePage.h"
#include "RelayLine.h"
#include "ServerForma.h"
#include "TApplication.h"
#include "TCustomWinSocket.h"
#include "TMemo.h"
#include "TServerSocket.h"
#include "TServerWinSocket.h"
#include "TestPeer.h"
#include "WireFormat.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A server window on a port of its own, with every log line it wrote.
struct Server
{
    explicit Server(bool legacy = false) : legacy(legacy)
    {
        ChatPort::Set(0);
        WireFormat::SetLegacy(legacy);
        form = std::make_unique<TServerF>();
        QObject::connect(form->LogTekst, &TMemo::LineAdded, form.get(),
                         [this](const QString &line) { lines.append(line); });
        Application->OnException = [this](const Exception &e) { errors.append(e.Message); };
    }
    ~Server()
    {
        Application->OnException = nullptr;
        WireFormat::SetLegacy(false);
    }

    quint16 Port() const { return form->ServerDsk->Socket->LocalPort(); }
    TServerWinSocket *Socket() const { return form->ServerDsk->Socket; }
    int Connections() const { return Socket()->ActiveConnections(); }
    quint32 Newest() const { return Socket()->Connections[Connections() - 1]->Handle(); }

    // Everything a peer that reads all should have received, from log line
    // `first` on.
    QByteArray StreamFrom(int first) const
    {
        QByteArray out;
        for (int i = first; i < lines.size(); ++i)
            out += form->Soba->Encode(lines.at(i));
        return out;
    }

    // What a peer received, but for the greeting that came to it alone
    // after its konekcija line.
    QByteArray Heard(const QByteArray &received) const
    {
        const qsizetype first = received.indexOf("\r\n") + 2;
        if (legacy || first < 2 || !received.mid(first).startsWith("prisutni: "))
            return received;
        return received.left(first) + received.mid(received.indexOf("\r\n", first) + 2);
    }

    // The text of connection `handle`, joined over its relay lines.
    QString TextOf(quint32 handle) const
    {
        const QString prefix = RelayLine::Number(handle) + QStringLiteral(": ");
        QString out;
        for (const QString &line : lines)
            if (line.startsWith(prefix))
                out += line.mid(prefix.size());
        return out;
    }

    const bool legacy;
    std::unique_ptr<TServerF> form;
    QStringList lines;
    // What reached the standard exception display.
    QStringList errors;
};

// A peer with no event loop behind it: it reads nothing unless asked, so
// the kernel's buffers are all that stands between it and the server.
struct RawPeer
{
    explicit RawPeer(quint16 port, int receiveBuffer = 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~RawPeer() { Close(); }

    bool Send(const QByteArray &bytes) const
    {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Closes with a reset instead of a FIN.
    void Reset()
    {
        const linger l = {1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }
    void HalfClose() const { ::shutdown(fd, SHUT_WR); }
    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int fd = -1;
    bool connected = false;
};

// Sends `total` bytes as fast as the connection takes them, reading (and
// keeping, if asked) everything that comes back.
class Flooder : public QObject
{
    Q_OBJECT

public:
    Flooder(qint64 total, char fill, bool keep) : total(total), keep(keep), chunk(64 * 1024, fill)
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            const QByteArray bytes = socket.readAll();
            received += bytes.size();
            if (this->keep)
                Received += bytes;
            if (!Watch.isEmpty() && !WatchSeen) {
                tail += bytes;
                WatchSeen = tail.contains(Watch);
                tail = tail.right(Watch.size());
            }
        });
        connect(&socket, &QTcpSocket::bytesWritten, this, &Flooder::pump);
        connect(&socket, &QTcpSocket::disconnected, this, [this] { Disconnected = true; });
    }

    bool Connect(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(10000);
    }
    void Start()
    {
        running = true;
        pump();
    }
    void Stop() { running = false; }
    bool Done() const { return sent >= total; }

    qint64 sent = 0;
    qint64 received = 0;
    QByteArray Received;
    QByteArray Watch;
    bool WatchSeen = false;
    bool Disconnected = false;
    QTcpSocket socket;

private:
    void pump()
    {
        // Keeps a little queued so the kernel is always fed, never more.
        while (running && sent < total && socket.bytesToWrite() < 256 * 1024) {
            const QByteArray piece = chunk.left(int(qMin<qint64>(chunk.size(), total - sent)));
            socket.write(piece);
            sent += piece.size();
        }
    }

    qint64 total;
    bool keep;
    bool running = false;
    QByteArray chunk;
    QByteArray tail;
};

int DescriptorCount(qint64 pid)
{
    const QString dir = pid ? QStringLiteral("/proc/%1/fd").arg(pid) : QStringLiteral("/proc/self/fd");
    return int(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// User plus system time of a process, in clock ticks.
qint64 CpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// The headless executable on a port of its own, its standard output
// gathered as it comes.
struct Headless
{
    explicit Headless(rlim_t maxFiles = 0)
    {
        if (maxFiles)
            process.setChildProcessModifier([maxFiles] {
                const rlimit limit = {maxFiles, maxFiles};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        // Its errors (and a sanitizer's report) show up with the test's.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { output += process.readAllStandardOutput(); });
        process.start(QStringLiteral(BRELVANA_EXE), {QStringLiteral("--headless"), QStringLiteral("--port"),
                                                     QStringLiteral("0")});
    }
    ~Headless()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(10000);
        }
    }

    // Waits (tests only) for the address line, which names the port.
    bool Listening()
    {
        const QRegularExpression line(QStringLiteral("^Adresa: [0-9.]+ port:(\\d+)$"),
                                      QRegularExpression::MultilineOption);
        if (!QTest::qWaitFor([&] { return line.match(QString::fromUtf8(output)).hasMatch(); }, 20000))
            return false;
        port = quint16(line.match(QString::fromUtf8(output)).captured(1).toUInt());
        return port != 0;
    }
    // Output lines that begin with `what`.
    int Count(const QByteArray &what) const
    {
        int n = 0;
        for (const QByteArray &line : output.split('\n'))
            n += line.startsWith(what);
        return n;
    }

    QProcess process;
    quint16 port = 0;
    QByteArray output;
};

}

class tst_robustness : public QObject
{
    Q_OBJECT

private slots:
    void slowReaderIsDroppedOthersGetEverything();
    void othersAreRelayedDuringFlood();
    void abruptEnds_data();
    void abruptEnds();
    void hostileBytes_data();
    void hostileBytes();
    void brokenCharacterAcrossReads_data();
    void brokenCharacterAcrossReads();
    void headlessOutputHasNoControlBytes();
    void descriptorExhaustion();
};

void tst_robustness::slowReaderIsDroppedOthersGetEverything()
{
    Server server;
    RawPeer silent(server.Port(), 4096);
    QVERIFY(silent.connected);
    QTRY_COMPARE(server.Connections(), 1);
    const quint32 silentNumber = server.Newest();

    const int flooders = 3;
    const qint64 each = 4 * 1024 * 1024;
    std::vector<std::unique_ptr<Flooder>> peers;
    QList<int> firstLine;
    for (int i = 0; i < flooders; ++i) {
        peers.push_back(std::make_unique<Flooder>(each, char('a' + i), true));
        QVERIFY(peers.back()->Connect(server.Port()));
        QTRY_COMPARE(server.Connections(), i + 2);
        firstLine.append(int(server.lines.size()) - 1);
    }

    // What the server holds for its connections, sampled as it goes.
    qint64 maxQueued = 0, maxTotal = 0, maxUnread = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        qint64 total = 0;
        for (int i = 0; i < server.Connections(); ++i) {
            TCustomWinSocket *c = server.Socket()->Connections[i];
            maxQueued = qMax(maxQueued, c->Unsent());
            maxUnread = qMax(maxUnread, c->Unread());
            total += c->Unsent() + c->Unread();
        }
        maxTotal = qMax(maxTotal, total);
    });
    sampler.start(1);

    for (auto &p : peers)
        p->Start();

    const QString dropped = RelayLine::Disconnected(silentNumber);
    QTRY_VERIFY_WITH_TIMEOUT(server.lines.contains(dropped), 60000);
    for (auto &p : peers)
        QTRY_VERIFY_WITH_TIMEOUT(p->Done(), 60000);
    for (int i = 0; i < flooders; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(server.TextOf(server.Socket()->Connections[i]->Handle()).size(), each, 60000);
    for (int i = 0; i < flooders; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(server.Heard(peers[i]->Received).size(), server.StreamFrom(firstLine[i]).size(),
                                  60000);
        QVERIFY(server.Heard(peers[i]->Received) == server.StreamFrom(firstLine[i]));
        QVERIFY(!peers[i]->Disconnected);
    }
    QCOMPARE(server.lines.count(dropped), 1);
    QCOMPARE(server.Connections(), flooders);
    QVERIFY2(server.errors.isEmpty(), qPrintable(server.errors.join(u'\n')));

    // Unsent output never passes the cap, unread input never passes a piece.
    qInfo("most queued for one connection %lld, for all %lld, unread %lld", maxQueued, maxTotal, maxUnread);
    QVERIFY(maxQueued <= TCustomWinSocket::SendCap);
    QVERIFY(maxUnread <= TCustomWinSocket::ReadPiece);
    QVERIFY(maxTotal <= (flooders + 1) * (TCustomWinSocket::SendCap + TCustomWinSocket::ReadPiece));
}

void tst_robustness::othersAreRelayedDuringFlood()
{
    Server server;
    // Far more than the test lets it send: it stops once the line is through.
    const qint64 most = qint64(1) << 30;
    Flooder flood(most, 'f', false);
    QVERIFY(flood.Connect(server.Port()));
    Flooder other(0, ' ', false);
    QVERIFY(other.Connect(server.Port()));
    QTRY_COMPARE(server.Connections(), 2);
    const quint32 otherNumber = server.Newest();
    other.Watch = CodePage::ToAnsi(RelayLine::Text(RelayLine::Number(otherNumber), QStringLiteral("<still here>")));

    flood.Start();
    // Once the flood has reached the other client, it speaks.
    QTRY_VERIFY_WITH_TIMEOUT(other.received > 4 * 1024 * 1024, 60000);
    other.socket.write("<still here>");
    QTRY_VERIFY_WITH_TIMEOUT(other.WatchSeen, 60000);
    QVERIFY2(!flood.Done(), "the line came only after the flood ended");
    flood.Stop();
    QVERIFY(flood.sent > 4 * 1024 * 1024);
    QVERIFY(!flood.Disconnected && !other.Disconnected);
}

void tst_robustness::abruptEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("reset") << "reset";
    QTest::newRow("half-close") << "half-close";
    QTest::newRow("close") << "close";
    QTest::newRow("reset mid-send") << "reset mid-send";
    QTest::newRow("reset with output queued") << "reset queued";
}

void tst_robustness::abruptEnds()
{
    QFETCH(QString, how);
    Server server;
    TestPeer observer;
    QVERIFY(observer.Connect(server.Port()));
    QTRY_COMPARE(server.Connections(), 1);
    const quint32 observerNumber = server.Newest();
    const int observerFirst = int(server.lines.size()) - 1;
    const int baseline = DescriptorCount(0);

    {
        RawPeer peer(server.Port(), how == "reset queued" ? 4096 : 0);
        QVERIFY(peer.connected);
        QTRY_COMPARE(server.Connections(), 2);
        const quint32 number = server.Newest();
        // One more behind it, so that the list would shift under a relay.
        TestPeer later;
        QVERIFY(later.Connect(server.Port()));
        QTRY_COMPARE(server.Connections(), 3);
        const QString relayed = RelayLine::Text(RelayLine::Number(number), QStringLiteral("bye"));

        if (how == "reset") {
            peer.Reset();
        } else if (how == "half-close" || how == "close") {
            QVERIFY(peer.Send("bye"));
            if (how == "half-close")
                peer.HalfClose();
            else
                peer.Close();
            // What it sent before it left is still relayed, before it leaves.
            QTRY_VERIFY(server.lines.contains(RelayLine::Disconnected(number)));
            QVERIFY(server.lines.indexOf(relayed) >= 0);
            QVERIFY(server.lines.indexOf(relayed) < server.lines.indexOf(RelayLine::Disconnected(number)));
        } else if (how == "reset mid-send") {
            QVERIFY(peer.Send(QByteArray(512 * 1024, 'm')));
            peer.Reset();
        } else {
            // Output waiting for it in the server when it goes.
            // Output waiting for it in the server when it goes: feed it
            // until the kernel's buffers are full and the server queues.
            TCustomWinSocket *queue = server.Socket()->Connections[1];
            for (int i = 0; i < 14 && queue->Unsent() == 0; ++i) {
                observer.Send(QByteArray(512 * 1024, 'q'));
                QTRY_COMPARE(server.TextOf(observerNumber).size(), (i + 1) * 512 * 1024);
            }
            QVERIFY(queue->Unsent() > 0);
            peer.Reset();
        }
        QTRY_VERIFY_WITH_TIMEOUT(server.lines.contains(RelayLine::Disconnected(number)), 20000);

        // Anything that would come after it has come once the observer's
        // next line is through.
        observer.Send("<after>");
        QTRY_VERIFY(server.lines.contains(RelayLine::Text(RelayLine::Number(observerNumber),
                                                          QStringLiteral("<after>"))));
        QCOMPARE(server.lines.count(RelayLine::Disconnected(number)), 1);
        QCOMPARE(server.Connections(), 2);
        QVERIFY2(server.errors.isEmpty(), qPrintable(server.errors.join(u'\n')));
    }
    QTRY_COMPARE(server.Heard(observer.Received).size(), server.StreamFrom(observerFirst).size());
    QVERIFY(server.Heard(observer.Received) == server.StreamFrom(observerFirst));
    QTRY_COMPARE(DescriptorCount(0), baseline);
}

void tst_robustness::hostileBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("legacy");
    QByteArray big(10 * 1024 * 1024, 'x');
    for (int i = 0; i < big.size(); i += 997)
        big[i] = char("\x1b\0\xff\n\r"[(i / 997) % 5]);
    for (const bool legacy : {false, true}) {
        const auto row = [legacy](const char *name) -> QTestData & {
            return QTest::addRow("%s%s", name, legacy ? ", legacy wire" : "");
        };
        row("NUL bytes") << QByteArray("a\0b\0\0c", 6) << true << legacy;
        row("invalid UTF-8") << QByteArray("\xc3\x28 \xa0\xa1 \xe2\x28\xa1 \xf0\x90\x28 \xc0\xaf \xed\xa0\x80") << false
                             << legacy;
        row("cut character") << QByteArray("\xe2\x82") << false << legacy;
        row("Telnet IAC") << QByteArray("\xff\xfd\x18\xff\xfb\x01\xff\xfa\x18\x00\xff\xf0", 12) << false << legacy;
        row("terminal escapes") << QByteArray("\x1b[2J\x1b[H\x1b]0;owned\x07\x1b]8;;http://x\x1b\\link\x1b[31m\r\x7f\x08")
                                << true << legacy;
        row("C1 controls") << QByteArray("\xc2\x9b" "2J\xc2\x9d" "0;t\xc2\x9c") << true << legacy;
        row("bidi and line separators") << QByteArray("a\xe2\x80\xae" "b\xe2\x80\xa8" "c") << true << legacy;
        row("10 MB line") << big << false << legacy;
    }
}

void tst_robustness::hostileBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(bool, legacy);
    Server server(legacy);
    TestPeer observer;
    QVERIFY(observer.Connect(server.Port()));
    QTRY_COMPARE(server.Connections(), 1);
    const int observerFirst = int(server.lines.size()) - 1;
    TestPeer sender;
    QVERIFY(sender.Connect(server.Port()));
    QTRY_COMPARE(server.Connections(), 2);
    const quint32 number = server.Newest();

    // The end mark completes whatever character the bytes left open.
    const QByteArray sent = bytes + "<end>";
    sender.Send(sent);
    QTRY_VERIFY_WITH_TIMEOUT(server.TextOf(number).endsWith(QStringLiteral("<end>")), 60000);

    // Decoded, then re-encoded: byte for byte when the bytes were valid,
    // but for the line ends that cut it into lines.
    const QByteArray relayed = CodePage::ToAnsi(server.TextOf(number));
    CodePage::Decoder whole;
    QString text = whole.ToWide(sent);
    QByteArray unbroken = sent;
    if (!legacy) {
        text.remove(u'\r').remove(u'\n');
        unbroken.replace('\r', QByteArray()).replace('\n', QByteArray());
    }
    QCOMPARE(relayed, CodePage::ToAnsi(text));
    if (valid)
        QVERIFY(relayed == unbroken);

    // Nothing lost for the others, the sender included.
    QTRY_COMPARE_WITH_TIMEOUT(server.Heard(observer.Received).size(), server.StreamFrom(observerFirst).size(), 60000);
    QVERIFY(server.Heard(observer.Received) == server.StreamFrom(observerFirst));
    QTRY_VERIFY_WITH_TIMEOUT(sender.Received.endsWith(legacy ? "<end>" : "<end>\r\n"), 60000);
    QVERIFY(!observer.Disconnected && !sender.Disconnected);
    QVERIFY2(server.errors.isEmpty(), qPrintable(server.errors.join(u'\n')));

    // The log shows control characters as symbols.
    const QString shown = server.form->LogTekst->Lines.Text();
    for (const QChar c : shown) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7f && u < 0xa0))
            QFAIL(qPrintable(QStringLiteral("control character U+%1 in the log").arg(int(u), 4, 16, QChar(u'0'))));
    }
}

void tst_robustness::brokenCharacterAcrossReads_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("text");
    const QChar bad(QChar::ReplacementCharacter);
    QTest::newRow("broken by a letter") << QByteArray("\xe2\x82") << QByteArray("A") << QString(bad) + bad + u'A';
    QTest::newRow("broken by NUL") << QByteArray("\xd6") << QByteArray("\0x", 2) << QString(bad) + QChar(0) + u'x';
    QTest::newRow("broken by a new character") << QByteArray("\xe2\x82") << QByteArray("\xe2\x82\xac")
                                               << QString(bad) + bad + QChar(0x20ac);
    QTest::newRow("completed") << QByteArray("\xf0\x9f") << QByteArray("\x98\x80!") << QStringLiteral("\U0001F600!");
    QTest::newRow("mark in the middle kept") << QByteArray("a") << QByteArray("\xef\xbb\xbf" "b")
                                             << QStringLiteral("a\uFEFFb");
}

void tst_robustness::brokenCharacterAcrossReads()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, text);
    CodePage::Select(QStringLiteral("UTF-8"));
    CodePage::Decoder pieces;
    QString joined = pieces.ToWide(first);
    joined += pieces.ToWide(second);
    CodePage::Decoder whole;
    QCOMPARE(joined, text);
    QCOMPARE(whole.ToWide(first + second), text);
}

void tst_robustness::headlessOutputHasNoControlBytes()
{
    Headless server;
    QVERIFY(server.Listening());
    TestPeer peer;
    QVERIFY(peer.Connect(server.port));
    static const char hostile[] = "\x1b[2J\x1b]0;owned\x07\0\xff\xfd\x18\xc2\x9b" "31m\r\x08\x7f<end>";
    peer.Send(QByteArray(hostile, sizeof hostile - 1));
    QTRY_VERIFY_WITH_TIMEOUT(server.output.contains("<end>"), 20000);
    QVERIFY(peer.Received.contains("\x1b[2J"));  // relayed as it came
    for (const char c : server.output) {
        const uchar u = uchar(c);
        if ((u < 0x20 && u != '\n' && u != '\t') || u == 0x7f)
            QFAIL(qPrintable(QStringLiteral("byte 0x%1 on standard output").arg(int(u), 2, 16, QChar(u'0'))));
    }
    // No C1 control encoded in UTF-8 either.
    for (int c1 = 0x80; c1 < 0xa0; ++c1)
        QVERIFY(!server.output.contains(QString(QChar(c1)).toUtf8()));
    peer.Abort();
    QTRY_VERIFY(server.output.contains("dekonekcija: "));
    server.process.terminate();
    QVERIFY(server.process.waitForFinished(10000));
    QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process.exitCode(), 0);
}

void tst_robustness::descriptorExhaustion()
{
    const int limit = 64;
    Headless server(limit);
    QVERIFY(server.Listening());
    // A server that has had a client before, as any has.
    {
        TestPeer first;
        QVERIFY(first.Connect(server.port));
        QTRY_COMPARE(server.Count("konekcija: "), 1);
    }
    QTRY_COMPARE(server.Count("dekonekcija: "), 1);
    const qint64 pid = server.process.processId();

    // More clients than descriptors; the kernel's queue holds the rest.
    const int clients = 90;
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (int i = 0; i < clients; ++i) {
        peers.push_back(std::make_unique<TestPeer>());
        peers.back()->socket.connectToHost(QHostAddress::LocalHost, server.port);
        // The first one surely gets in.
        if (i == 0)
            QTRY_COMPARE(server.Count("konekcija: "), 2);
    }
    for (auto &p : peers)
        QTRY_COMPARE_WITH_TIMEOUT(p->socket.state(), QAbstractSocket::ConnectedState, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(DescriptorCount(pid) >= limit, 20000);
    // Those it has are still served; once the line is out, so is every
    // konekcija line before it.
    peers.front()->Send("<served>");
    QTRY_VERIFY_WITH_TIMEOUT(server.output.contains(": <served>"), 20000);
    const int served = server.Count("konekcija: ") - server.Count("dekonekcija: ");
    QVERIFY2(served > 0 && served < clients, qPrintable(QString::number(served)));

    // Out of descriptors, it waits without spinning: the measurement needs
    // a stretch of wall time, so this one wait is timed.
    const qint64 before = CpuTicks(pid);
    QElapsedTimer window;
    window.start();
    QTRY_VERIFY_WITH_TIMEOUT(window.elapsed() >= 1500, 10000);
    const qint64 ticks = CpuTicks(pid) - before;
    const double share = double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK)) / double(window.elapsed());
    qInfo("%d of %d clients served; server used %.1f %% of one core while out of descriptors",
          served, clients, share * 100);
    QVERIFY2(share < 0.2, qPrintable(QString::number(share)));

    // Which ones are in: those the line reached.
    const auto in = [&] {
        QList<int> list;
        for (int i = 0; i < clients; ++i)
            if (peers[i]->Received.contains(": <served>"))
                list.append(i);
        return list;
    };
    QTRY_COMPARE(in().size(), served);
    const QList<int> inside = in();
    QList<int> waiting;
    for (int i = 0; i < clients; ++i)
        if (!inside.contains(i))
            waiting.append(i);
    peers[inside.last()]->Send("<still served>");
    QTRY_VERIFY_WITH_TIMEOUT(server.output.contains(": <still served>"), 20000);
    QTRY_VERIFY(peers.front()->Received.contains(": <still served>"));

    // The ones still waiting speak; they are heard once descriptors free up.
    for (int i : waiting)
        peers[i]->Send(QByteArray("<late ") + QByteArray::number(i) + ">");
    const int accepted = server.Count("konekcija: ");
    for (int k = 0; k < waiting.size(); ++k)
        peers[inside.at(inside.size() - 1 - k)]->Abort();
    QTRY_VERIFY2_WITH_TIMEOUT(server.Count("konekcija: ") >= accepted + waiting.size(),
                              qPrintable(QStringLiteral("%1 accepted of %2 waiting, %3 ended, %4 descriptors")
                                             .arg(server.Count("konekcija: ") - accepted)
                                             .arg(waiting.size())
                                             .arg(server.Count("dekonekcija: "))
                                             .arg(DescriptorCount(pid))),
                              30000);
    for (int i : waiting)
        QTRY_VERIFY_WITH_TIMEOUT(server.output.contains(QByteArray(": <late ") + QByteArray::number(i) + ">"), 30000);
    QTRY_VERIFY(peers.front()->Received.contains(QByteArray(": <late ") + QByteArray::number(waiting.last()) + ">"));
    QCOMPARE(server.process.state(), QProcess::Running);
}

QTEST_MAIN(tst_robustness)
#include "tst_robustness.moc"
