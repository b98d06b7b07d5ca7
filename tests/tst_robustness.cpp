// The relay server against peers that misbehave: slow readers, floods,
// abrupt ends, hostile bytes, and a process that runs out of descriptors.

#include "protocol/ChatPort.h"
#include "core/relay/Relay.h"
#include "core/room/ChatRoom.h"
#include "core/net/Descriptors.h"
#include "client/ClientForma.h"
#include "protocol/CodePage.h"
#include "protocol/TelnetFilter.h"
#include "core/net/FlowControl.h"
#include "core/base/Pacing.h"
#include "core/base/RelayLimits.h"
#include "protocol/RelayLine.h"
#include "core/net/HostLookup.h"
#include "server/ServerForma.h"
#include "toolkit/TApplication.h"
#include "core/net/TClientSocket.h"
#include "toolkit/TEdit.h"
#include "toolkit/TButton.h"
#include "core/net/TCustomWinSocket.h"
#include "toolkit/TMemo.h"
#include "core/net/TServerSocket.h"
#include "core/net/TServerWinSocket.h"
#include "tests/TestPeer.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTextBlock>
#include <QtTest>

#include <algorithm>
#include <array>
#include <csignal>
#include <deque>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The window looks up its own address a second after it opens. The system's
// resolver does that on a pooled thread, whose event descriptor then stays
// for half a minute: a descriptor of Qt's, not the relay's, that would show
// up in the middle of a count. This one answers through the event loop.
class LoopbackLookup : public HostLookup
{
public:
    QString LocalHostName() override { return QStringLiteral("brelvana-test"); }
    void Resolve(const QString &, QObject *context, Found done) override
    {
        QTimer::singleShot(0, context, [done = std::move(done)] { done({QHostAddress(QHostAddress::LocalHost)}); });
    }
    QList<HostInterface> Interfaces() override { return {}; }
};

// A server window on a port of its own, with every log line it wrote.
struct Server
{
    explicit Server(bool legacy = false, int stallLimitMs = 0) : legacy(legacy)
    {
        RelaySettings settings = OnAnyPort();
        settings.Legacy = legacy;
        settings.Limits = RelayLimits::Off();
        if (stallLimitMs > 0)
            settings.Limits.StallLimitMs = stallLimitMs;
        form = std::make_unique<TServerF>(settings);
        form->ServerDsk->Socket->SetHostLookup(&lookup);
        QObject::connect(form->LogTekst, &TMemo::LineAdded, form.get(),
                         [this](const QString &line) { lines.append(line); });
        Application->OnException = [this](const Exception &e) { errors.append(e.Message); };
    }
    ~Server()
    {
        Application->OnException = nullptr;
    }

    quint16 Port() const { return form->ServerDsk->Socket->LocalPort(); }
    TServerWinSocket *Socket() const { return form->ServerDsk->Socket; }
    int Connections() const { return Socket()->ActiveConnections(); }
    // The relay's connections, as it tells them.
    QList<RoomPeer *> Peers() const { return form->ChatRelay->Peers(); }
    quint32 Newest() const { return Peers().constLast()->Handle(); }

    // Everything a peer that reads all should have received, from log line
    // `first` on.
    QByteArray StreamFrom(int first) const
    {
        QByteArray out;
        for (int i = first; i < lines.size(); ++i)
            out += form->Room->Encode(lines.at(i));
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

    LoopbackLookup lookup;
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
    Flooder(qint64 total, char fill, bool keep) : Flooder(total, QByteArray(64 * 1024, fill), keep) {}
    Flooder(qint64 total, QByteArray chunk, bool keep) : total(total), keep(keep), chunk(std::move(chunk))
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            const QByteArray bytes = socket.readAll();
            received += bytes.size();
            for (const char c : bytes)
                ++Counts[uchar(c)];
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
    // How many of each byte came.
    std::array<qint64, 256> Counts{};
    // Sent once the flood is out.
    QByteArray Tail;
    // From this many bytes on, the flood is made of Then.
    qint64 SwitchAt = -1;
    QByteArray Then;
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
            const bool before = SwitchAt < 0 || sent < SwitchAt;
            const QByteArray &from = before ? chunk : Then;
            const qint64 end = before && SwitchAt >= 0 ? SwitchAt : total;
            const QByteArray piece = from.left(int(qMin<qint64>(from.size(), end - sent)));
            socket.write(piece);
            sent += piece.size();
            if (sent >= total && !Tail.isEmpty())
                socket.write(Tail);
        }
    }

    qint64 total;
    bool keep;
    bool running = false;
    QByteArray chunk;
    QByteArray tail;
};

// Reads `piece` bytes every `interval` ms and nothing in between: a reader
// that is alive but slower than a flood.
class PacedReader : public QObject
{
    Q_OBJECT

public:
    PacedReader(qint64 piece, int interval) : piece(piece)
    {
        // Qt stops taking from the kernel once this much waits.
        socket.setReadBufferSize(piece);
        connect(&socket, &QTcpSocket::disconnected, this, [this] { Disconnected = true; });
        connect(&pace, &QTimer::timeout, this, [this] { Received += socket.read(this->piece); });
        pace.start(interval);
    }
    bool Connect(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(10000);
    }

    QByteArray Received;
    bool Disconnected = false;
    QTcpSocket socket;

private:
    qint64 piece;
    QTimer pace;
};

// build/brelvana-relay on a port of its own. Its log can be tens of MB in
// a flood: only the connection lines are kept.
struct RelayProcess
{
    // Pacing off unless limits say what to use instead.
    explicit RelayProcess(int stallLimitMs = 0, const QStringList &limits = NoPacing())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (stallLimitMs > 0)
            env.insert(QStringLiteral("BRELVANA_STALL_LIMIT_MS"), QString::number(stallLimitMs));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            partial += process.readAllStandardOutput();
            qsizetype start = 0;
            for (qsizetype end; (end = partial.indexOf('\n', start)) >= 0; start = end + 1) {
                const QByteArray line = partial.mid(start, qMin<qsizetype>(end - start, 100));
                if (line.startsWith("konekcija: ") || line.startsWith("dekonekcija: ") || line.startsWith("Adresa: "))
                    Events.append(QString::fromUtf8(line));
            }
            partial.remove(0, start);
        });
        process.start(QStringLiteral(BRELVANA_RELAY_EXE), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + limits);
    }
    ~RelayProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(10000);
        }
    }
    bool Listening()
    {
        const QRegularExpression line(QStringLiteral("^Adresa: [0-9.]+ port:(\\d+)$"));
        if (!QTest::qWaitFor([&] { return !Events.isEmpty(); }, 20000))
            return false;
        port = quint16(line.match(Events.first()).captured(1).toUInt());
        return port != 0;
    }
    // The connection number of the n-th connection, counted from 0.
    quint32 Joined(int n) const
    {
        int seen = 0;
        for (const QString &e : Events)
            if (e.startsWith(QStringLiteral("konekcija: ")) && seen++ == n)
                return e.mid(11).toUInt();
        return 0;
    }
    int Count(const QString &what) const { return int(Events.count(what)); }
    int CountStarting(const QString &prefix) const
    {
        return int(std::count_if(Events.cbegin(), Events.cend(), [&prefix](const QString &e) { return e.startsWith(prefix); }));
    }

    QProcess process;
    quint16 port = 0;
    QStringList Events;
    QByteArray partial;
};

int DescriptorCount(qint64 pid)
{
    const QString dir = pid ? QStringLiteral("/proc/%1/fd").arg(pid) : QStringLiteral("/proc/self/fd");
    return int(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// What each descriptor of this process refers to, and its threads, for a
// failure message.
QString DescriptorTargets()
{
    QStringList out;
    const QDir dir(QStringLiteral("/proc/self/fd"));
    QList<int> fds;
    for (const QString &name : dir.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        fds.append(name.toInt());
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) {
        char target[256] = {};
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n >= 0)
            out.append(QStringLiteral("%1 %2").arg(fd).arg(QString::fromLocal8Bit(target, n)));
    }
    QStringList threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &t : tasks.entryList(QDir::NoDotAndDotDot | QDir::Dirs)) {
        QFile comm(tasks.filePath(t) + QStringLiteral("/comm"));
        comm.open(QIODevice::ReadOnly);
        threads.append(t + u' ' + QString::fromLocal8Bit(comm.readAll().trimmed()));
    }
    return out.join(QStringLiteral(", ")) + QStringLiteral("; threads: ") + threads.join(QStringLiteral(", "));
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

// The headless executable (or another that logs to standard output) on a
// port of its own, its standard output gathered as it comes.
struct Headless
{
    explicit Headless(rlim_t maxFiles = 0, const QStringList &command = {QStringLiteral(BRELVANA_EXE),
                                                                        QStringLiteral("--headless")},
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(environment);
        if (maxFiles)
            process.setChildProcessModifier([maxFiles] {
                const rlimit limit = {maxFiles, maxFiles};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        // Its errors (and a sanitizer's report) show up with the test's.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { output += process.readAllStandardOutput(); });
        process.start(command.first(), command.mid(1) + QStringList{QStringLiteral("--port"), QStringLiteral("0")} + NoPacing());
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
        return WaitForListeningPort([this] { return output; }, port);
    }
    // Output lines that begin with `what`.
    int Count(const QByteArray &what) const { return CountBefore(what, {}); }
    // The same, in the lines before the first one that holds `mark` (all
    // lines, for none).
    int CountBefore(const QByteArray &what, const QByteArray &mark) const
    {
        int n = 0;
        for (const QByteArray &line : output.split('\n')) {
            if (!mark.isEmpty() && line.contains(mark))
                break;
            n += line.startsWith(what);
        }
        return n;
    }

    QProcess process;
    quint16 port = 0;
    QByteArray output;
};

// Runs a command (tests only) and says whether it succeeded.
bool Run(const QStringList &command)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(command.first(), command.mid(1));
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Runs a command inside the network namespace of process pid.
bool RunIn(qint64 pid, const QStringList &command)
{
    return Run(QStringList{QStringLiteral("nsenter"), QStringLiteral("--target"), QString::number(pid),
                           QStringLiteral("--net"), QStringLiteral("--")}
               + command);
}

QString NetNamespace(qint64 pid)
{
    return QFile::symLinkTarget(pid ? QStringLiteral("/proc/%1/ns/net").arg(pid) : QStringLiteral("/proc/self/ns/net"));
}

// A TCP socket made inside the network namespace of process pid, for this
// process to use; -1 when it cannot be made.
int SocketIn(qint64 pid)
{
    const int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(QStringLiteral("/proc/%1/ns/net").arg(pid).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (own >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::setns(own, CLONE_NEWNET) != 0)
            qFatal("cannot return to the test's own network namespace");
    }
    if (own >= 0)
        ::close(own);
    if (target >= 0)
        ::close(target);
    return fd;
}

// Connects fd (blocking, tests only) to address:port.
bool ConnectTo(int fd, const char *address, quint16 port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    const timeval wait = {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

// Reads size bytes (blocking, tests only), fewer when the connection ends
// or nothing comes for a while.
QByteArray ReadBytes(int fd, int size)
{
    QByteArray bytes(size, '\0');
    int got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, bytes.data() + got, size_t(size - got), 0);
        if (n <= 0)
            break;
        got += int(n);
    }
    return bytes.left(got);
}

// The number in the one output line that begins with `what`.
QByteArray NumberAfter(const QByteArray &output, const QByteArray &what)
{
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith(what))
            return line.mid(what.size());
    return {};
}

}

// Reads everything as fast as it comes and counts, per sender, the relay
// lines "N: TEXT" it gets, without keeping them.
class LineCounter : public QObject
{
    Q_OBJECT

public:
    LineCounter()
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            partial += socket.readAll();
            qsizetype start = 0;
            for (qsizetype end; (end = partial.indexOf("\r\n", start)) >= 0; start = end + 2)
                take(QByteArrayView(partial).sliced(start, end - start));
            partial.remove(0, start);
        });
        connect(&socket, &QTcpSocket::disconnected, this, [this] { Disconnected = true; });
    }
    bool Connect(quint16 port, const QHostAddress &from = {})
    {
        if (!from.isNull() && !socket.bind(from))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(10000);
    }

    // Per sender number: its empty lines, and how many had come when its
    // "kraj" line came (-1 until then).
    QHash<QByteArray, qint64> Empty;
    QHash<QByteArray, qint64> EmptyBeforeEnd;
    QHash<QByteArray, QByteArrayList> Texts;
    QByteArrayList Notices;
    bool Disconnected = false;
    QTcpSocket socket;

private:
    void take(QByteArrayView line)
    {
        const qsizetype colon = line.indexOf(": ");
        if (colon <= 0 || !std::all_of(line.begin(), line.begin() + colon, [](char c) { return c >= '0' && c <= '9'; })) {
            Notices.append(line.toByteArray());
            return;
        }
        const QByteArray number = line.first(colon).toByteArray();
        const QByteArrayView text = line.sliced(colon + 2);
        if (text.isEmpty())
            ++Empty[number];
        else if (text == "kraj")
            EmptyBeforeEnd[number] = Empty.value(number);
        else
            Texts[number].append(text.toByteArray());
    }

    QByteArray partial;
};

// As many descriptors as the hard limit allows, for this process and the
// servers it starts.
void RaiseDescriptorLimit()
{
    rlimit limit = {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// What is wrong with the joins and leaves a peer was told of, if anything:
// a join of a number already present, or a leave of one that is not.
QByteArray PresenceError(const QByteArrayList &notices)
{
    QSet<QByteArray> present;
    for (const QByteArray &notice : notices) {
        if (notice.startsWith("konekcija: ")) {
            if (present.contains(notice.mid(11)))
                return "joined twice: " + notice;
            present.insert(notice.mid(11));
        } else if (notice.startsWith("dekonekcija: ") && !present.remove(notice.mid(13))) {
            return "left without joining: " + notice;
        }
    }
    return {};
}

// The relay as it comes, and a peer that watches its notices.
struct WatchedRelay
{
    bool Start()
    {
        return relay.Listening() && observer.Connect(relay.port)
            && QTest::qWaitFor([this] { return observer.Notices.size() == 2; }, 10000);
    }
    RelayProcess relay{0, {}};
    LineCounter observer;
};

Q_DECLARE_METATYPE(RelayLimits)
// Each step: milliseconds since the start, what is asked ('l' a line, 'r' a
// rename), the bytes a line makes the server send, and whether it may go.
using PaceSteps = QList<std::tuple<qint64, char, qint64, bool>>;

class tst_robustness : public QObject
{
    Q_OBJECT

private slots:
    void stalledReaderIsDroppedOthersGetEverything();
    void pacedReaderGetsEverything();
    void stalledReaderIsDroppedAtTheLimit();
    void clientWindowsKeepUp();
    void othersAreRelayedDuringFlood();
    void abruptEnds_data();
    void abruptEnds();
    void hostileBytes_data();
    void hostileBytes();
    void brokenCharacterAcrossReads_data();
    void brokenCharacterAcrossReads();
    void headlessOutputHasNoControlBytes();
    void descriptorExhaustion_data();
    void descriptorExhaustion();
    void vanishedPeer_data();
    void vanishedPeer();
    void keepAliveByDefault();
    void pacing_data();
    void pacing();
    void emptyLineFloodDropsNoReader_data();
    void emptyLineFloodDropsNoReader();
    void floodIsPacedOthersAreNot();
    void nonReadersAndChurnStayInBudget();
    void connectionsPerAddress_data();
    void connectionsPerAddress();
    void joinStormIsCoalesced();
    void reusedNumberIsNotToldItLeft();
    void stoppedRelayKeepsLinesWhole();

private:
    // Client windows here must find no address remembered by the user.
    TempSettings settings;
};

void tst_robustness::stalledReaderIsDroppedOthersGetEverything()
{
    // A short stall limit keeps this one quick; the real one is tested
    // against the executable below.
    const int limit = 1000;
    Server server(false, limit);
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
        for (const RoomPeer *c : server.Peers()) {
            maxQueued = qMax(maxQueued, c->Unsent());
            maxUnread = qMax(maxUnread, c->Unread());
            total += c->Unsent() + c->Unread();
        }
        maxTotal = qMax(maxTotal, total);
    });
    sampler.start(1);

    QElapsedTimer flood;
    flood.start();
    for (auto &p : peers)
        p->Start();

    const QString dropped = RelayLine::Disconnected(silentNumber);
    QTRY_VERIFY_WITH_TIMEOUT(server.lines.contains(dropped), 60000);
    // Held, not dropped at once: it had the stall limit to catch up.
    QVERIFY2(flood.elapsed() >= limit, qPrintable(QString::number(flood.elapsed())));
    for (auto &p : peers)
        QTRY_VERIFY_WITH_TIMEOUT(p->Done(), 60000);
    for (int i = 0; i < flooders; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(server.TextOf(server.Peers().at(i)->Handle()).size(), each, 60000);
    for (int i = 0; i < flooders; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(server.Heard(peers[i]->Received).size(), server.StreamFrom(firstLine[i]).size(),
                                  60000);
        QVERIFY(server.Heard(peers[i]->Received) == server.StreamFrom(firstLine[i]));
        QVERIFY(!peers[i]->Disconnected);
    }
    QCOMPARE(server.lines.count(dropped), 1);
    QCOMPARE(server.Connections(), flooders);
    QVERIFY2(server.errors.isEmpty(), qPrintable(server.errors.join(u'\n')));

    // Once a backlog has begun, each sender adds at most its budget and one
    // more piece; unread input never passes a piece.
    qInfo("most queued for one connection %lld, for all %lld, unread %lld", maxQueued, maxTotal, maxUnread);
    const qint64 most = FlowControl::HighWater + flooders * (FlowControl::ReadBudget + TCustomWinSocket::ReadPiece)
        + 4096;
    QVERIFY(maxQueued <= most);
    QVERIFY(maxQueued < TCustomWinSocket::SendCap);
    QVERIFY(maxUnread <= TCustomWinSocket::ReadPiece);
    QVERIFY(maxTotal <= (flooders + 1) * (most + TCustomWinSocket::ReadPiece));
}

void tst_robustness::pacedReaderGetsEverything()
{
    RelayProcess relay;
    QVERIFY(relay.Listening());
    // 64 KiB every 50 ms: about 1.3 MB/s, far below what the flood offers.
    PacedReader reader(64 * 1024, 50);
    QVERIFY(reader.Connect(relay.port));
    const int flooders = 3;
    const qint64 each = 2 * 1024 * 1024;
    std::vector<std::unique_ptr<Flooder>> peers;
    for (int i = 0; i < flooders; ++i) {
        peers.push_back(std::make_unique<Flooder>(each, char('X' + i), true));
        // Held back with the rest of its flood, then heard, in order.
        peers.back()->Tail = "<end " + QByteArray::number(i) + ">";
        QVERIFY(peers.back()->Connect(relay.port));
    }
    QTRY_COMPARE(int(relay.Events.filter(QStringLiteral("konekcija: ")).size()), flooders + 1);
    for (auto &p : peers)
        p->Start();

    const auto whole = [&](const QByteArray &stream) {
        for (int i = 0; i < flooders; ++i)
            if (!stream.contains(peers[i]->Tail))
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(whole(reader.Received), 120000);
    for (auto &p : peers)
        QTRY_VERIFY_WITH_TIMEOUT(whole(p->Received), 60000);

    std::vector<QByteArray> streams{reader.Received};
    for (auto &p : peers)
        streams.push_back(p->Received);
    for (const QByteArray &stream : streams) {
        for (int i = 0; i < flooders; ++i) {
            const char fill = char('X' + i);
            QCOMPARE(stream.count(fill), each);
            QVERIFY(stream.lastIndexOf(fill) < stream.indexOf(peers[i]->Tail));
        }
    }
    QVERIFY(!reader.Disconnected);
    for (auto &p : peers)
        QVERIFY(!p->Disconnected);
    QCOMPARE(int(relay.Events.filter(QStringLiteral("dekonekcija: ")).size()), 0);
}

void tst_robustness::stalledReaderIsDroppedAtTheLimit()
{
    // The real limit, through the real executable.
    RelayProcess relay;
    QVERIFY(relay.Listening());
    RawPeer silent(relay.port, 4096);
    QVERIFY(silent.connected);
    Flooder chatter(0, ' ', false);
    QVERIFY(chatter.Connect(relay.port));
    const int flooders = 3;
    const qint64 each = 8 * 1024 * 1024;
    std::vector<std::unique_ptr<Flooder>> peers;
    for (int i = 0; i < flooders; ++i) {
        peers.push_back(std::make_unique<Flooder>(each, char('X' + i), false));
        QVERIFY(peers.back()->Connect(relay.port));
    }
    QTRY_COMPARE(int(relay.Events.filter(QStringLiteral("konekcija: ")).size()), flooders + 2);
    const QString dropped = QStringLiteral("dekonekcija: %1").arg(relay.Joined(0));

    // A chat line now and then, while the flood is held back.
    int chatSent = 0;
    QTimer chat;
    connect(&chat, &QTimer::timeout, this, [&] {
        chatter.socket.write("<chat>");
        ++chatSent;
    });
    QElapsedTimer flood;
    flood.start();
    for (auto &p : peers)
        p->Start();
    chat.start(250);

    QTRY_VERIFY_WITH_TIMEOUT(relay.Count(dropped) == 1, 15000);
    const qint64 took = flood.elapsed();
    const int sentBefore = chatSent;
    const qint64 seenBefore = chatter.Counts[uchar('<')];
    chat.stop();
    qInfo("dropped %lld ms after the flood began; %lld of %d chat lines back by then", took, seenBefore, sentBefore);
    QVERIFY2(took >= FlowControl::StallLimitMs && took <= 12000, qPrintable(QString::number(took)));
    // Served all along, bar the line on its way.
    QVERIFY2(seenBefore >= sentBefore - 4, qPrintable(QStringLiteral("%1 of %2").arg(seenBefore).arg(sentBefore)));

    // The others go on and get everything.
    for (auto &p : peers)
        QTRY_VERIFY_WITH_TIMEOUT(p->Done(), 60000);
    std::vector<Flooder *> readers{&chatter};
    for (auto &p : peers)
        readers.push_back(p.get());
    for (Flooder *r : readers) {
        for (int i = 0; i < flooders; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(r->Counts[uchar('X' + i)], each, 60000);
        QTRY_COMPARE(r->Counts[uchar('<')], qint64(chatSent));
        QVERIFY(!r->Disconnected);
    }
    QCOMPARE(int(relay.Events.filter(QStringLiteral("dekonekcija: ")).size()), 1);
}

void tst_robustness::clientWindowsKeepUp()
{
    RelayProcess relay;
    QVERIFY(relay.Listening());
    std::vector<std::unique_ptr<TClientF>> windows;
    for (int i = 0; i < 2; ++i) {
        windows.push_back(std::make_unique<TClientF>(relay.port, NoTlsPort()));
        windows.back()->show();
        windows.back()->KonekcijaButton->click();
        QTRY_COMPARE(int(relay.Events.filter(QStringLiteral("konekcija: ")).size()), i + 1);
    }
    const auto socketOf = [&](int i) { return windows[i]->ClientSocket1->Socket.Connection(); };
    // A plain reader at full speed gets the same stream: the reference,
    // counted from the end of its greeting on.
    Flooder reference(0, ' ', false);
    reference.Watch = "prisutni: ";
    QVERIFY(reference.Connect(relay.port));
    QTRY_VERIFY(reference.WatchSeen);
    const qint64 lines = 20 * 1000 * 1000;
    const QByteArray line = "Ovo je jedan red teksta koji se salje, kao red datoteke: 0123456789\n";
    Flooder sender(2 * lines, line.repeated(64 * 1024 / line.size()), false);
    sender.SwitchAt = lines;
    sender.Then = QByteArray(64 * 1024, 'z');
    QVERIFY(sender.Connect(relay.port));
    QTRY_COMPARE(int(relay.Events.filter(QStringLiteral("konekcija: ")).size()), 4);
    const QString last = QStringLiteral("konekcija: %1").arg(relay.Joined(3));
    for (auto &w : windows)
        QTRY_VERIFY(w->LogTekst->Lines.Text().contains(last));
    QTRY_VERIFY(reference.received > 0);
    const qint64 base[] = {socketOf(0)->BytesReceived(), socketOf(1)->BytesReceived(), reference.received};

    int beats = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, this, [&] { beats += !sender.Done(); });
    heartbeat.start(10);
    qsizetype mostBlocks = 0, mostKept = 0, mostPending = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        for (auto &w : windows) {
            mostBlocks = qMax<qsizetype>(mostBlocks, w->LogTekst->document()->blockCount());
            mostKept = qMax(mostKept, w->LogTekst->KeptText());
            mostPending = qMax(mostPending, w->LogTekst->Pending());
        }
    });
    sampler.start(20);
    QElapsedTimer took;
    took.start();
    qint64 linesTook = 0;
    connect(&sampler, &QTimer::timeout, this, [&] {
        if (!linesTook && sender.sent >= lines)
            linesTook = took.elapsed();
    });
    sender.Start();

    QTRY_VERIFY_WITH_TIMEOUT(sender.Done(), 240000);
    qInfo("lines in %lld ms, all in %lld ms", linesTook, took.elapsed());
    QTRY_COMPARE_WITH_TIMEOUT(reference.Counts[uchar('z')], lines, 20000);
    const qint64 expected = reference.received - base[2];
    for (int i = 0; i < 2; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(socketOf(i)->BytesReceived() - base[i], expected, 60000);
    qInfo("%lld bytes to each window; at most %lld blocks, %lld characters kept whole, %lld lines waiting; "
          "%d heartbeats during the flood", expected, qint64(mostBlocks), qint64(mostKept), qint64(mostPending),
          beats);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(socketOf(i)->Connected());
        TMemo *memo = windows[i]->LogTekst;
        QVERIFY(memo->document()->blockCount() <= TMemo::MaxLines);
        QVERIFY(memo->document()->characterCount() <= TMemo::MaxLines * qint64(TMemo::ShownLineLimit + 2));
        // The last line shown is the flood's end, cut, yet whole in Lines.
        const QString shown = memo->document()->lastBlock().text();
        QVERIFY(shown.size() <= TMemo::ShownLineLimit + 1);
        QVERIFY(memo->Lines[memo->Lines.Count() - 1].endsWith(QString(1024, u'z')));
    }
    QVERIFY(mostBlocks <= TMemo::MaxLines);
    QVERIFY(mostKept <= TMemo::KeptFullText + 64 * 1024);
    QVERIFY(mostPending <= TMemo::MaxLines);
    QVERIFY(beats >= 3);
    QCOMPARE(int(relay.Events.filter(QStringLiteral("dekonekcija: ")).size()), 0);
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
    other.Watch = CodePage::Encoding().ToAnsi(RelayLine::Text(RelayLine::Number(otherNumber), QStringLiteral("<still here>")));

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
    const QString before = DescriptorTargets();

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
            // Output waiting for it in the server when it goes: feed it
            // until the kernel's buffers are full and the server queues.
            const RoomPeer *queue = server.Peers().at(1);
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
    // Every descriptor, not only sockets: a notifier or a deferred delete
    // that keeps one shows up here as well.
    QTRY_VERIFY2(DescriptorCount(0) == baseline,
                 qPrintable(QStringLiteral("before: %1\nafter: %2").arg(before, DescriptorTargets())));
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

    // Decoded, then re-encoded: the old format byte for byte when the
    // bytes were valid; lines without the line ends that cut them, and
    // each control character in place as one visible symbol.
    const QString relayedText = server.TextOf(number);
    const QByteArray relayed = CodePage::Encoding().ToAnsi(relayedText);
    // Under lines, Telnet is taken out first, and bytes that are not UTF-8
    // are read in the code page.
    CodePage::Decoder whole = legacy ? CodePage::Decoder() : CodePage::Encoding().Guessing();
    QByteArray answers;
    QString text = whole.ToWide(legacy ? sent : TelnetFilter().Filter(sent, answers));
    if (legacy) {
        QCOMPARE(relayed, CodePage::Encoding().ToAnsi(text));
        if (valid)
            QVERIFY(relayed == sent);
    } else {
        text.remove(u'\r').remove(u'\n').remove(QChar::LineSeparator).remove(QChar::ParagraphSeparator);
        QCOMPARE(relayedText.size(), text.size());
        // The direction controls too: they would turn the text around.
        const auto control = [](char16_t u) {
            return (u < 0x20 && u != u'\t') || (u >= 0x7f && u < 0xa0) || u == 0x061c || u == 0x200e || u == 0x200f
                   || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (relayedText.at(i) != text.at(i) && !control(text.at(i).unicode()))
                QFAIL(qPrintable(QStringLiteral("U+%1 changed").arg(int(text.at(i).unicode()), 4, 16, QChar(u'0'))));
            if (control(relayedText.at(i).unicode()))
                QFAIL(qPrintable(QStringLiteral("control character U+%1 relayed")
                                     .arg(int(relayedText.at(i).unicode()), 4, 16, QChar(u'0'))));
        }
    }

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
    // Relayed as symbols too.
    QVERIFY(peer.Received.contains("\xe2\x90\x9b[2J"));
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

void tst_robustness::descriptorExhaustion_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("brelvana-relay") << QStringList{QStringLiteral(BRELVANA_RELAY_EXE)};
    QTest::newRow("brelvana --headless") << QStringList{QStringLiteral(BRELVANA_EXE), QStringLiteral("--headless")};
}

void tst_robustness::descriptorExhaustion()
{
    QFETCH(QStringList, command);
    const int limit = 64;
    Headless server(limit, command);
    QVERIFY(server.Listening());
    QElapsedTimer sinceStart;
    sinceStart.start();
    // A server that has had a client before, as any has.
    {
        TestPeer first;
        QVERIFY(first.Connect(server.port));
        QTRY_COMPARE(server.Count("konekcija: "), 1);
    }
    QTRY_COMPARE(server.Count("dekonekcija: "), 1);
    const qint64 pid = server.process.processId();

    // More clients than descriptors, all at once; the kernel's queue holds
    // the rest.
    const int clients = 100;
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (int i = 0; i < clients; ++i) {
        peers.push_back(std::make_unique<TestPeer>());
        peers.back()->socket.connectToHost(QHostAddress::LocalHost, server.port);
    }
    qInfo("%d clients connecting %lld ms after the server listened", clients, sinceStart.elapsed());
    for (auto &p : peers)
        QTRY_COMPARE_WITH_TIMEOUT(p->socket.state(), QAbstractSocket::ConnectedState, 20000);
    // It takes connections up to its reserve, and no further.
    QTRY_VERIFY_WITH_TIMEOUT(DescriptorCount(pid) >= limit - DescriptorReserve, 20000);
    // Those it has are still served; once the line is out, so is every
    // konekcija line before it.
    peers.front()->Send("<served>");
    QTRY_VERIFY_WITH_TIMEOUT(server.output.contains(": <served>"), 20000);
    // (Those it took in after the line was relayed are not among them.)
    const int served = server.CountBefore("konekcija: ", ": <served>") - server.CountBefore("dekonekcija: ", ": <served>");
    QVERIFY2(served > 0 && served < clients, qPrintable(QString::number(served)));

    // Out of descriptors, it waits without spinning, and its address
    // refresh (every second) runs a few times meanwhile without taking the
    // reserve: the measurement needs a stretch of wall time, so this one
    // wait is timed.
    int mostDescriptors = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] { mostDescriptors = qMax(mostDescriptors, DescriptorCount(pid)); });
    sampler.start(5);
    const qint64 before = CpuTicks(pid);
    QElapsedTimer window;
    window.start();
    QTRY_VERIFY_WITH_TIMEOUT(window.elapsed() >= 3500, 10000);
    const qint64 ticks = CpuTicks(pid) - before;
    sampler.stop();
    const double share = double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK)) / double(window.elapsed());
    qInfo("%d of %d clients served; server used %.1f %% of one core while out of descriptors, at most %d "
          "descriptors open of %d",
          served, clients, share * 100, mostDescriptors, limit);
    QVERIFY2(share < 0.2, qPrintable(QString::number(share)));
    QCOMPARE(server.process.state(), QProcess::Running);
    QVERIFY2(mostDescriptors < limit, qPrintable(QString::number(mostDescriptors)));
    // The address it gave stays the one it tells (a failed lookup would
    // have fallen back to another).
    QCOMPARE(server.Count("Adresa: "), 1);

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
    // There are more of them than room: each one heard leaves again.
    for (int i : waiting)
        peers[i]->Send(QByteArray("<late ") + QByteArray::number(i) + ">");
    const int accepted = server.Count("konekcija: ");
    for (int i : inside)
        if (i != 0)
            peers[i]->Abort();
    const auto heard = [&](int i) { return server.output.contains(QByteArray(": <late ") + QByteArray::number(i) + ">"); };
    const auto allHeard = [&] {
        bool all = true;
        for (int i : waiting) {
            if (!heard(i))
                all = false;
            else if (peers[i]->socket.state() == QAbstractSocket::ConnectedState)
                peers[i]->Abort();
        }
        return all;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(allHeard(),
                              qPrintable(QStringLiteral("%1 accepted of %2 waiting, %3 ended, %4 descriptors")
                                             .arg(server.Count("konekcija: ") - accepted)
                                             .arg(waiting.size())
                                             .arg(server.Count("dekonekcija: "))
                                             .arg(DescriptorCount(pid))),
                              30000);
    QTRY_VERIFY(peers.front()->Received.contains(QByteArray(": <late ") + QByteArray::number(waiting.last()) + ">"));
    QCOMPARE(server.process.state(), QProcess::Running);
}

void tst_robustness::vanishedPeer_data()
{
    // BRELVANA_KEEPALIVE: idle seconds, probe interval, probes, seconds
    // output may stay unacknowledged.
    QTest::addColumn<QByteArray>("keepAlive");
    QTest::addColumn<bool>("unsent");
    // Nothing to send: only keepalive probes find out.
    QTest::newRow("idle") << QByteArray("1,1,2,3") << false;
    // Output on its way: gone long before the first probe would be due.
    QTest::newRow("unsent output") << QByteArray("60,10,5,2") << true;
}

void tst_robustness::vanishedPeer()
{
    QFETCH(QByteArray, keepAlive);
    QFETCH(bool, unsent);
    if (!Run({QStringLiteral("unshare"), QStringLiteral("--net"), QStringLiteral("--"), QStringLiteral("true")})
        || !Run({QStringLiteral("ip"), QStringLiteral("-V")}))
        QSKIP("cannot make network namespaces here (needs root, unshare and ip)");

    // The relay in a network namespace of its own, the peer in another, a
    // veth pair between them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRELVANA_KEEPALIVE"), QString::fromLatin1(keepAlive));
    Headless relay(0, {QStringLiteral("unshare"), QStringLiteral("--net"), QStringLiteral("--"), QStringLiteral(BRELVANA_RELAY_EXE)},
                   environment);
    QVERIFY(relay.Listening());
    const qint64 relayPid = relay.process.processId();
    QProcess holder;
    holder.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("--"), QStringLiteral("cat")});
    QVERIFY(holder.waitForStarted());
    const qint64 peerPid = holder.processId();
    QTRY_VERIFY(!NetNamespace(peerPid).isEmpty() && NetNamespace(peerPid) != NetNamespace(0));
    QVERIFY(NetNamespace(relayPid) != NetNamespace(0));

    const auto ip = [](const char *arguments) { return QString::fromLatin1(arguments).split(u' '); };
    QVERIFY(RunIn(relayPid, ip("ip link add vr type veth peer name vp netns") << QString::number(peerPid)));
    QVERIFY(RunIn(relayPid, ip("ip addr add 10.9.0.1/24 dev vr")));
    QVERIFY(RunIn(relayPid, ip("ip link set vr up")));
    QVERIFY(RunIn(relayPid, ip("ip link set lo up")));
    QVERIFY(RunIn(peerPid, ip("ip addr add 10.9.0.2/24 dev vp")));
    QVERIFY(RunIn(peerPid, ip("ip link set vp up")));

    const int peer = SocketIn(peerPid);
    QVERIFY(peer >= 0);
    QVERIFY(ConnectTo(peer, "10.9.0.1", relay.port));
    QTRY_COMPARE(relay.Count("konekcija: "), 1);
    const QByteArray number = NumberAfter(relay.output, "konekcija: ");
    // Its own konekcija line has reached it, and is acknowledged.
    const QByteArray joined = CodePage::Encoding().ToAnsi(RelayLine::Connected(number.toUInt()));
    QCOMPARE(ReadBytes(peer, int(joined.size())), joined);

    // The peer vanishes: its address and link gone first, then the peer,
    // so not a packet more reaches the relay.
    QVERIFY(RunIn(peerPid, ip("ip addr flush dev vp")));
    QVERIFY(RunIn(peerPid, ip("ip link set vp down")));
    ::close(peer);
    QElapsedTimer gone;
    gone.start();

    int other = -1;
    if (unsent) {
        // A newcomer on the relay's side: its konekcija line and text go to
        // the vanished peer too, and stay unacknowledged.
        other = SocketIn(relayPid);
        QVERIFY(other >= 0);
        QVERIFY(ConnectTo(other, "127.0.0.1", relay.port));
        QTRY_COMPARE(relay.Count("konekcija: "), 2);
        const QByteArray text = "<for everyone>";
        QVERIFY(::send(other, text.constData(), size_t(text.size()), MSG_NOSIGNAL) == text.size());
    }
    QTRY_VERIFY_WITH_TIMEOUT(relay.output.contains("dekonekcija: " + number + "\n"), 30000);
    qInfo("the vanished peer's dekonekcija %lld ms after it went", gone.elapsed());
    QCOMPARE(relay.Count("dekonekcija: "), 1);
    QCOMPARE(relay.process.state(), QProcess::Running);
    if (other >= 0)
        ::close(other);
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
}

void tst_robustness::keepAliveByDefault()
{
    if (qEnvironmentVariableIsSet("BRELVANA_KEEPALIVE"))
        QSKIP("BRELVANA_KEEPALIVE is set");
    Server server;
    RawPeer peer(server.Port());
    QVERIFY(peer.connected);
    QTRY_COMPARE(server.Connections(), 1);
    // Its number is its descriptor.
    const int fd = int(server.Peers().at(0)->Handle());
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
    };
    QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    // An idle peer that vanished goes within two minutes, one with output
    // on its way too; neither is given up on before half a minute.
    const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
    const int count = option(IPPROTO_TCP, TCP_KEEPCNT);
    const int unacked = option(IPPROTO_TCP, TCP_USER_TIMEOUT);
    qInfo("keepalive after %d s, every %d s, %d probes; unacknowledged output %d ms", idle, interval, count, unacked);
    QVERIFY(idle >= 30 && interval > 0 && count > 0);
    QVERIFY(idle + interval * count <= 120);
    QVERIFY(unacked >= 30000 && unacked <= 120000);
}

QTEST_MAIN(tst_robustness)
void tst_robustness::pacing_data()
{
    QTest::addColumn<RelayLimits>("limits");
    QTest::addColumn<PaceSteps>("steps");

    RelayLimits lines;
    lines.SendBudget = 0;
    PaceSteps burst;
    for (int i = 0; i < lines.LineBurst; ++i)
        burst.append({0, 'l', 10, true});
    QTest::newRow("a burst of lines, then ten a second")
        << lines
        << (burst + PaceSteps{
                {0, 'l', 10, false}, {99, 'l', 10, false}, {100, 'l', 10, true}, {150, 'l', 10, false},
                {200, 'l', 10, true}, {10000, 'l', 10, true}});
    QTest::newRow("renames: three, then one in ten seconds")
        << lines
        << PaceSteps{
               {0, 'r', 10, true}, {0, 'r', 10, true}, {0, 'r', 10, true}, {0, 'r', 10, false},
               {5000, 'r', 10, false}, {5000, 'l', 10, true}, {10000, 'r', 10, true}};
    RelayLimits bytes;
    bytes.LinesPerSecond = 0;
    QTest::newRow("send budget: a megabyte, then two a second")
        << bytes
        << PaceSteps{
               {0, 'l', 600'000, true}, {0, 'l', 600'000, true}, {0, 'l', 10, false},
               // 200 kB in debt: 100 ms to pay it off.
               {99, 'l', 10, false}, {101, 'l', 10, true}, {101, 'r', 10, true}};
    QTest::newRow("all off") << RelayLimits::Off()
                             << PaceSteps{
                                    {0, 'l', 1'000'000'000, true}, {0, 'l', 1'000'000'000, true}, {0, 'r', 1, true},
                                    {0, 'r', 1, true}, {0, 'r', 1, true}, {0, 'r', 1, true}};
}

void tst_robustness::pacing()
{
    QFETCH(RelayLimits, limits);
    QFETCH(PaceSteps, steps);
    const qint64 start = 1'000'000;
    Pacing pace(limits, start);
    for (int i = 0; i < steps.size(); ++i) {
        const auto [at, what, sent, allowed] = steps.at(i);
        const bool may = what == 'r' ? pace.MayRename(start + at) : pace.MayTakeLine(start + at);
        QVERIFY2(may == allowed, qPrintable(QStringLiteral("step %1").arg(i)));
        QCOMPARE(what == 'r' ? pace.RenameWait() == 0 : pace.LineWait() == 0, allowed);
        if (!may)
            continue;
        pace.TookLine(sent);
        if (what == 'r')
            pace.Renamed();
    }
}

void tst_robustness::emptyLineFloodDropsNoReader_data()
{
    QTest::addColumn<QStringList>("limits");
    QTest::newRow("limits off") << NoPacing();
    QTest::newRow("paced") << QStringList{"--lines-per-second", "200000", "--send-budget", "2000000000"};
}

void tst_robustness::emptyLineFloodDropsNoReader()
{
    // Every line end becomes "N: " CR LF for everyone: one read of 64 KiB
    // of them is some 450 KiB in every queue, and 24 such reads used to
    // push every reader past its cap at once.
    QFETCH(QStringList, limits);
    RelayProcess relay(0, limits);
    QVERIFY(relay.Listening());
    const int readers = 20, flooders = 24;
    const qint64 each = 64 * 1024;
    std::vector<std::unique_ptr<LineCounter>> reading;
    for (int i = 0; i < readers; ++i) {
        reading.push_back(std::make_unique<LineCounter>());
        QVERIFY(reading.back()->Connect(relay.port));
    }
    std::vector<std::unique_ptr<Flooder>> flooding;
    for (int i = 0; i < flooders; ++i) {
        flooding.push_back(std::make_unique<Flooder>(each, '\n', false));
        flooding.back()->Tail = "kraj\r\n";
        QVERIFY(flooding.back()->Connect(relay.port));
    }
    QTRY_COMPARE_WITH_TIMEOUT(relay.Count(QStringLiteral("konekcija: %1").arg(relay.Joined(readers + flooders - 1))), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(reading.front()->Notices.size(), readers + flooders + 1, 20000);
    for (auto &f : flooding)
        f->Start();

    const auto allEnded = [&] {
        for (const auto &r : reading)
            if (r->EmptyBeforeEnd.size() < flooders)
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allEnded() || relay.CountStarting(QStringLiteral("dekonekcija: ")) > 0, 180000);
    for (int i = readers; i < readers + flooders; ++i) {
        const QByteArray number = QByteArray::number(relay.Joined(i));
        for (const auto &r : reading) {
            QVERIFY2(!r->Disconnected, "a reader was dropped");
            // All of them, and none after its last line.
            QCOMPARE(r->EmptyBeforeEnd.value(number, -1), each);
            QCOMPARE(r->Empty.value(number), each);
        }
    }
    QCOMPARE(relay.CountStarting(QStringLiteral("dekonekcija: ")), 0);
}

void tst_robustness::floodIsPacedOthersAreNot()
{
    const int perSecond = 100;
    RelayProcess relay(0, {"--lines-per-second", QString::number(perSecond)});
    QVERIFY(relay.Listening());
    LineCounter flooder, other, reader;
    QVERIFY(flooder.Connect(relay.port));
    QVERIFY(other.Connect(relay.port));
    QVERIFY(reader.Connect(relay.port));
    QTRY_COMPARE_WITH_TIMEOUT(reader.Notices.size(), 2, 10000);
    const QByteArray a = QByteArray::number(relay.Joined(0)), b = QByteArray::number(relay.Joined(1));

    const int lines = 1000;
    QElapsedTimer clock;
    clock.start();
    flooder.socket.write(QByteArray(lines, '\n') + "kraj\r\n");
    // Past its burst, the flood is paced; a line from another peer is not
    // queued behind it.
    QTRY_VERIFY_WITH_TIMEOUT(reader.Empty.value(a) > RelayLimits().LineBurst, 10000);
    other.socket.write("zdravo\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(reader.Texts.value(b).contains("zdravo"), 5000);
    QVERIFY2(reader.Empty.value(a) < lines / 2, qPrintable(QString::number(reader.Empty.value(a))));

    // Every one of them comes, in order, and no sooner than the pace allows.
    QTRY_COMPARE_WITH_TIMEOUT(reader.EmptyBeforeEnd.value(a, -1), qint64(lines), 60000);
    QCOMPARE(other.Empty.value(a), qint64(lines));
    QVERIFY2(clock.elapsed() >= (lines - RelayLimits().LineBurst) * 1000 / perSecond - 100,
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(relay.CountStarting(QStringLiteral("dekonekcija: ")), 0);
}

void tst_robustness::nonReadersAndChurnStayInBudget()
{
    RaiseDescriptorLimit();
    // The limits as they come, but for the number of connections.
    RelayProcess relay(0, {});
    QVERIFY(relay.Listening());
    const int holders = 2000;
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < holders; ++i) {
        silent.push_back(std::make_unique<RawPeer>(relay.port, 4096));
        QVERIFY(silent.back()->connected);
    }
    QTRY_COMPARE_WITH_TIMEOUT(relay.Count(QStringLiteral("konekcija: %1").arg(relay.Joined(holders - 1))), 1, 60000);

    const qint64 before = ResidentKiB(relay.process.processId());
    // Connections that come and go, some 900 a second, for 30 seconds, each
    // staying half a second: long enough to be announced in a storm of joins.
    qint64 most = 0;
    int churned = 0;
    std::deque<std::unique_ptr<RawPeer>> churning;
    QElapsedTimer clock;
    clock.start();
    QTimer churn;
    connect(&churn, &QTimer::timeout, this, [&] {
        for (int i = 0; i < 9; ++i) {
            churning.push_back(std::make_unique<RawPeer>(relay.port));
            ++churned;
        }
        while (churning.size() > 450) {
            churning.front()->Reset();
            churning.pop_front();
        }
        most = std::max(most, ResidentKiB(relay.process.processId()));
    });
    churn.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 30000, 40000);
    churn.stop();
    churning.clear();
    qInfo("%d connections came and went; the relay held %lld KiB before, at most %lld KiB meanwhile", churned,
          before, most);
#ifndef __SANITIZE_ADDRESS__
    // What it holds for its queues is bounded by the budget, whatever the
    // number of connections, give or take the allocator's slack; the rest is
    // the program and its connections, there before.
    const qint64 budget = RelayLimits().QueueBudget / 1024;
    QVERIFY2(most - before < budget + 16 * 1024, qPrintable(QString::number(most - before)));
#endif
    // And it is not busy with them: a newcomer is greeted at once.
    LineCounter newcomer;
    QVERIFY(newcomer.Connect(relay.port));
    // (Under the sanitizers it may still be taking in the last of the storm;
    // the leaves of the last churners and of shed holders may follow the
    // greeting.)
    const auto greeted = [&] {
        return std::any_of(newcomer.Notices.cbegin(), newcomer.Notices.cend(),
                           [](const QByteArray &notice) { return notice.startsWith("prisutni:"); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(greeted(), 60000);
    QCOMPARE(relay.process.state(), QProcess::Running);
}

void tst_robustness::connectionsPerAddress_data()
{
    QTest::addColumn<QStringList>("limits");
    QTest::addColumn<bool>("limited");
    QTest::newRow("loopback limited") << QStringList{"--limit-loopback", "--max-per-address", "3"} << true;
    QTest::newRow("loopback exempt") << QStringList{"--max-per-address", "3"} << false;
}

void tst_robustness::connectionsPerAddress()
{
    QFETCH(QStringList, limits);
    QFETCH(bool, limited);
    RelayProcess relay(0, limits);
    QVERIFY(relay.Listening());
    const QHostAddress one(QStringLiteral("127.0.0.2")), other(QStringLiteral("127.0.0.3"));
    std::vector<std::unique_ptr<LineCounter>> peers;
    const auto join = [&](const QHostAddress &from) {
        peers.push_back(std::make_unique<LineCounter>());
        return peers.back()->Connect(relay.port, from);
    };
    for (int i = 0; i < 3; ++i)
        QVERIFY(join(one));
    QTRY_COMPARE_WITH_TIMEOUT(peers.back()->Notices.size(), 2, 10000);

    // One more from the same address: told why, let go, never joined.
    QVERIFY(join(one));
    LineCounter &fourth = *peers.back();
    if (limited) {
        QTRY_VERIFY_WITH_TIMEOUT(fourth.Disconnected, 10000);
        QCOMPARE(fourth.Notices, QByteArrayList{"greška: previše veza sa adrese 127.0.0.2 (najviše 3 istovremeno)"});
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!fourth.Notices.isEmpty() && fourth.Notices.last().startsWith("prisutni:"), 10000);
    }
    // Another address is not held to the first one's count.
    QVERIFY(join(other));
    QTRY_VERIFY_WITH_TIMEOUT(!peers.back()->Notices.isEmpty() && peers.back()->Notices.last().startsWith("prisutni:"), 10000);
    QCOMPARE(relay.CountStarting(QStringLiteral("dekonekcija: ")), 0);
    if (!limited)
        return;

    // With one of its three gone, it may have one open again, but not a
    // fourth new one within the minute.
    peers.front()->socket.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(relay.Count(QStringLiteral("dekonekcija: %1").arg(relay.Joined(0))), 1, 10000);
    QVERIFY(join(one));
    QTRY_VERIFY_WITH_TIMEOUT(peers.back()->Disconnected, 10000);
    QCOMPARE(peers.back()->Notices, QByteArrayList{"greška: previše novih veza sa adrese 127.0.0.2 (najviše 3 u minutu)"});
}

void tst_robustness::joinStormIsCoalesced()
{
    WatchedRelay w;
    QVERIFY(w.Start());
    RelayProcess &relay = w.relay;
    LineCounter &observer = w.observer;

    // A script that reconnects as fast as it can, and one peer that stays.
    const int storm = 300;
    for (int i = 0; i < storm / 2; ++i)
        RawPeer(relay.port).Reset();
    LineCounter stayer;
    QVERIFY(stayer.Connect(relay.port));
    for (int i = 0; i < storm / 2; ++i)
        RawPeer(relay.port).Reset();
    QTRY_COMPARE_WITH_TIMEOUT(relay.CountStarting(QStringLiteral("dekonekcija: ")), storm, 30000);

    // The one that stayed learns its number first, and everyone hears of it.
    QTRY_VERIFY_WITH_TIMEOUT(stayer.Notices.size() >= 2, 10000);
    QVERIFY(stayer.Notices.first().startsWith("konekcija: "));
    const QByteArray joined = stayer.Notices.first();
    QTRY_VERIFY_WITH_TIMEOUT(observer.Notices.contains(joined), 10000);
    stayer.socket.write("tu sam\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(observer.Texts.value(joined.mid(11)), QByteArrayList{"tu sam"}, 10000);

    // The log has every one of them; the wire spares the others most, and
    // never tells of a leave without its join.
    QCOMPARE(relay.CountStarting(QStringLiteral("konekcija: ")), storm + 2);
    const int joins = int(std::count_if(observer.Notices.cbegin(), observer.Notices.cend(),
                                        [](const QByteArray &n) { return n.startsWith("konekcija: "); }));
    QVERIFY2(PresenceError(observer.Notices).isEmpty(), PresenceError(observer.Notices).constData());
    QVERIFY2(joins < storm / 2, qPrintable(QString::number(joins)));
}

void tst_robustness::reusedNumberIsNotToldItLeft()
{
    // A number comes back for the next connection as soon as one ends; the
    // leave goes out with the others of its pass, but never to the one that
    // now has that number, and before its join reaches anyone.
    WatchedRelay w;
    QVERIFY(w.Start());
    RelayProcess &relay = w.relay;
    std::vector<std::unique_ptr<LineCounter>> newcomers;
    for (int i = 0; i < 30; ++i) {
        RawPeer leaving(relay.port);
        QTRY_COMPARE_WITH_TIMEOUT(relay.CountStarting(QStringLiteral("konekcija: ")), 2 + 2 * i, 10000);
        leaving.Close();
        newcomers.push_back(std::make_unique<LineCounter>());
        QVERIFY(newcomers.back()->Connect(relay.port));
        QTRY_VERIFY_WITH_TIMEOUT(newcomers.back()->Notices.size() >= 2, 10000);
        newcomers.back()->socket.disconnectFromHost();
    }
    QTRY_COMPARE_WITH_TIMEOUT(relay.CountStarting(QStringLiteral("dekonekcija: ")), 60, 10000);
    for (const auto &n : newcomers) {
        const QByteArray own = n->Notices.first();
        QVERIFY2(own.startsWith("konekcija: "), own.constData());
        QVERIFY2(!n->Notices.contains("dekonekcija: " + own.mid(11)), own.constData());
    }
    // Everyone else hears of each leave before the next join of its number.
    QVERIFY2(PresenceError(w.observer.Notices).isEmpty(), PresenceError(w.observer.Notices).constData());
}

void tst_robustness::stoppedRelayKeepsLinesWhole()
{
    // A relay that stops for longer than the silence that ends an
    // unfinished line (a busy or starved machine, a stopped process) while
    // a burst comes in: what the peer sent meanwhile waits in the kernel,
    // and the line a read cut must still wait for its rest.
    RelayProcess relay;
    QVERIFY(relay.Listening());
    LineCounter speaker, reader;
    QVERIFY(speaker.Connect(relay.port));
    QVERIFY(reader.Connect(relay.port));
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(reader.Notices.cbegin(), reader.Notices.cend(),
                                         [](const QByteArray &n) { return n.startsWith("prisutni: "); }), 10000);
    const QByteArray from = QByteArray::number(relay.Joined(0));
    const auto line = [](int n) { return "red " + QByteArray::number(n) + ' ' + QByteArray(80, 'x'); };
    const int total = 40000;
    QByteArray burst;
    for (int n = 1; n <= total; ++n)
        burst += line(n) + "\r\n";
    const pid_t pid = pid_t(relay.process.processId());
    const auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
    speaker.socket.write(burst);

    // Stopped while it is busy with the burst, now and then in the middle
    // of a pass.
    const auto heard = [&] { return reader.Texts.value(from).size(); };
    for (const int at : {total / 5, 2 * total / 5, 3 * total / 5}) {
        QTRY_VERIFY_WITH_TIMEOUT(heard() >= at, 30000);
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        // The stop itself, not a wait for something.
        const QDeadlineTimer stopped(TCustomWinSocket::PartialWaitMs + 500);
        QVERIFY(QTest::qWaitFor([&] { return stopped.hasExpired(); }, TCustomWinSocket::PartialWaitMs + 5000));
        QCOMPARE(::kill(pid, SIGCONT), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(heard() >= total, 60000);

    // Every line came whole, once, in order.
    const QByteArrayList &texts = reader.Texts.value(from);
    for (qsizetype i = 0; i < texts.size(); ++i)
        QVERIFY2(texts.at(i) == line(int(i + 1)),
                 qPrintable(QStringLiteral("#%1: %2").arg(i + 1).arg(QString::fromUtf8(texts.at(i).left(20)))));
    QCOMPARE(texts.size(), qsizetype(total));
    QCOMPARE(relay.CountStarting(QStringLiteral("dekonekcija: ")), 0);
}

#include "tst_robustness.moc"
