// Soak run: many clients chat and reconnect against the headless server on
// 127.0.0.1 for a while; reports lost deliveries and the server's memory and
// descriptors. Steady clients stay connected and read everything; churners
// come and go. Every message is "<m:SENDER:SEQ>", and each sender's
// messages reach a reader in order, so a reader sees a gap when one is lost.
//
//   soak --server build/brelvana [--duration S] [--clients N] [--churners N]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

#include <sys/socket.h>

namespace {

// One reading of a process's resident memory and open descriptors. The -1 in rssKiB stays when no
// VmRSS line could be read, so it can be told from a real figure.
struct Usage
{
    qint64 rssKiB = -1;
    int descriptors = -1;
};

// Reads Linux's /proc on the spot, so a reading is only as fresh as the call. Once the process has
// gone, rssKiB stays -1 and the descriptor count comes out as 0, because listing a missing
// directory gives an empty list.
Usage UsageOf(qint64 pid)
{
    Usage u;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                u.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    // Each entry in fd is a link named after a descriptor. Those for sockets and pipes point to no
    // real path, and QDir lists them only when QDir::System is set.
    u.descriptors = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                            .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                            .size());
    return u;
}

// Both ends are included. bounded() leaves out its upper end, hence the + 1: Between(100, 1000)
// can return 1000. high must stay below the largest quint32 or the sum wraps to 0.
quint32 Between(quint32 low, quint32 high)
{
    return QRandomGenerator::global()->bounded(low, high + 1);
}

// One chat client, driven entirely by socket and timer signals, so it makes progress only while
// main pumps events. Its id doubles as the index into every reader's lastSeen and seen, so ids
// must run from 0 to clients - 1.
class Client : public QObject
{
public:
    // Only wires up the signals; nothing connects until open(). The lambdas write this->steady and
    // this->id because the constructor parameters of the same names hide the members and are not
    // captured.
    Client(int id, int clients, bool steady, quint16 port)
        : id(id), steady(steady), lastSeen(size_t(clients), 0), seen(size_t(clients), 0), port(port)
    {
        connect(&socket, &QTcpSocket::readyRead, this, &Client::read);
        connect(&socket, &QTcpSocket::connected, this, [this] {
            ++connects;
            // Heard back once the server relays to this one too.
            if (this->steady)
                socket.write(QByteArray("<h:") + QByteArray::number(this->id) + '>');
        });
        // Churners come back after a random pause, while a steady client stays down and the loss
        // of its connection is counted. Stop() sets stopping first, so the planned shutdown does
        // neither.
        connect(&socket, &QTcpSocket::disconnected, this, [this] {
            if (!stopping && !this->steady)
                QTimer::singleShot(int(Between(100, 1000)), this, &Client::open);
            if (this->steady && !stopping)
                ++unexpectedEnds;
        });
        sendTimer.setSingleShot(true);
        connect(&sendTimer, &QTimer::timeout, this, &Client::sendOne);
        churnTimer.setSingleShot(true);
        // A churner leaves the way a careful client does: it stops sending,
        // lets its last line go out, half-closes and reads until the server
        // closes. (Closing with relay lines still unread makes the kernel
        // reset the connection and may throw away the line it sent last.)
        connect(&churnTimer, &QTimer::timeout, this, [this] {
            if (socket.state() != QAbstractSocket::ConnectedState)
                return;
            // Set before flush() so that sendOne adds nothing more and the bytesWritten handler
            // knows a half-close is due.
            leaving = true;
            socket.flush();
            // With bytes still buffered, a shutdown here would cut off the last message, so it is
            // left to the bytesWritten handler below, which acts once the buffer is empty.
            if (socket.bytesToWrite() == 0)
                ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
        });
        connect(&socket, &QTcpSocket::bytesWritten, this, [this] {
            if (leaving && socket.bytesToWrite() == 0)
                ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
        });
    }

    void open()
    {
        // A reconnect scheduled before Stop() can still fire after it; this keeps it from opening
        // a new connection.
        if (stopping)
            return;
        socket.connectToHost(QHostAddress::LocalHost, port);
        leaving = false;
        if (!steady)
            churnTimer.start(int(Between(2000, 10000)));
    }
    void StartSending() { sendTimer.start(int(Between(200, 1500))); }
    // Final for this client: StartSending does not set sending back to true, so sendOne would
    // return at once. From here on sent no longer changes, which the final count relies on.
    void StopSending()
    {
        sending = false;
        sendTimer.stop();
    }
    void Stop()
    {
        stopping = true;
        StopSending();
        churnTimer.stop();
        socket.disconnectFromHost();
    }
    bool Connected() const { return socket.state() == QAbstractSocket::ConnectedState; }

    const int id;
    const bool steady;
    // Set once the client's own "<h:ID>" line has come back through the server. Only steady
    // clients send that line, so it stays false for churners.
    bool Ready = false;
    // Messages handed to the socket, across all of this client's connections. It is not reset on
    // reconnect, so sequence numbers keep rising and readers can follow them through a churner's
    // absences.
    quint32 sent = 0;
    int connects = 0;
    int unexpectedEnds = 0;
    qint64 duplicates = 0;
    qint64 gaps = 0;
    // Highest sequence number accepted from each sender, indexed by sender id. It starts at 0
    // because the first message carries 1.
    std::vector<quint32> lastSeen;
    // How many different messages were accepted from each sender. Duplicates are left out, so a
    // repeat cannot make up for a loss.
    std::vector<quint32> seen;

private:
    void sendOne()
    {
        if (!sending)
            return;
        // A churner between connections says nothing; it is never counted.
        if (Connected() && !leaving) {
            socket.write(QByteArray("<m:") + QByteArray::number(id) + ':' + QByteArray::number(sent + 1) + '>');
            ++sent;
        }
        // The timer is single-shot and is armed again even when nothing was sent, so a churner
        // resumes by itself after reconnecting, and each pause gets a fresh random length.
        sendTimer.start(int(Between(200, 1500)));
    }

    void read()
    {
        // TCP keeps no message borders, so one read may end in the middle of a message. What is
        // left over waits in pending for the next read.
        pending += socket.readAll();
        // Churners still have to drain the socket to leave without a reset, but what they receive
        // is not checked.
        if (!steady) {
            pending.clear();
            return;
        }
        if (!Ready && pending.contains(QByteArray("<h:") + QByteArray::number(id) + '>'))
            Ready = true;
        qsizetype at = 0;
        while (true) {
            const qsizetype open = pending.indexOf("<m:", at);
            if (open < 0) {
                // No further start marker, but the last two bytes may be the "<m" of one cut in
                // half, so they are kept. qMax stops this from stepping back into a message
                // already handled, or below 0 in a short buffer.
                at = qMax<qsizetype>(at, pending.size() - 2);
                break;
            }
            const qsizetype close = pending.indexOf('>', open);
            if (close < 0) {
                // The message has begun but not ended; keep it from its "<" so the next read can
                // complete it.
                at = open;
                break;
            }
            // For "<m:12:7>" with open at 0, close is 7, so mid(3, 4) gives "12:7": sender 12,
            // sequence 7.
            const QList<QByteArray> parts = pending.mid(open + 3, close - open - 3).split(':');
            const int sender = parts.value(0).toInt();
            const quint32 seq = parts.value(1).toUInt();
            if (sender >= 0 && size_t(sender) < lastSeen.size()) {
                // Order is kept per sender, so a number at or below the last one is a repeat.
                if (seq <= lastSeen[size_t(sender)])
                    ++duplicates;
                else {
                    // With 4 last seen and 7 arriving, 7 - 4 - 1 = 2 messages were skipped. The
                    // next number in line adds 0.
                    gaps += seq - lastSeen[size_t(sender)] - 1;
                    if (getenv("SOAK_DEBUG") && seq != lastSeen[size_t(sender)] + 1)
                        std::fprintf(stderr, "reader %d: sender %d jumped %u -> %u\n", id, sender, lastSeen[size_t(sender)], seq);
                    lastSeen[size_t(sender)] = seq;
                    ++seen[size_t(sender)];
                }
            }
            at = close + 1;
        }
        pending.remove(0, at);
    }

    quint16 port;
    QTcpSocket socket;
    QTimer sendTimer;
    QTimer churnTimer;
    QByteArray pending;
    bool sending = true;
    bool stopping = false;
    bool leaving = false;
};

// Flushes after every line so progress shows at once even when output goes to a pipe or file. The
// format is not a literal at the printf call, so callers must match arguments to it with care.
template <class... Args>
void Say(const char *format, Args... args)
{
    std::printf(format, args...);
    std::printf("\n");
    std::fflush(stdout);
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption serverOption(QStringLiteral("server"), QStringLiteral("the brelvana executable"),
                                          QStringLiteral("PATH"));
    const QCommandLineOption durationOption(QStringLiteral("duration"), QStringLiteral("seconds of chat (600)"),
                                            QStringLiteral("S"), QStringLiteral("600"));
    const QCommandLineOption clientsOption(QStringLiteral("clients"), QStringLiteral("clients (200)"),
                                           QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption churnersOption(QStringLiteral("churners"),
                                            QStringLiteral("of them, how many reconnect (50)"),
                                            QStringLiteral("N"), QStringLiteral("50"));
    parser.addOptions({serverOption, durationOption, clientsOption, churnersOption});
    parser.process(app);
    if (!parser.isSet(serverOption)) {
        std::fprintf(stderr, "soak: --server PATH is needed\n");
        return 2;
    }
    const int duration = parser.value(durationOption).toInt();
    const int clients = parser.value(clientsOption).toInt();
    // Keeps at least one steady reader, since only those measure losses. With 10 clients and 50
    // churners asked for, 9 churn and one stays.
    const int churners = qBound(0, parser.value(churnersOption).toInt(), clients - 1);

    quint16 port = 0;
    {
        // Listening on port 0 makes the system pick a free port. The probe closes at the end of
        // this block, so the server can then take that number.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // 200 clients of one machine reconnecting all the time: the limits per
    // peer would measure themselves, not the relay.
    server.start(parser.value(serverOption), {QStringLiteral("--headless"), QStringLiteral("--no-announce"), QStringLiteral("--no-history"),
                                              QStringLiteral("--lines-per-second"), QStringLiteral("0"),
                                              QStringLiteral("--send-budget"), QStringLiteral("0"),
                                              QStringLiteral("--port"), QString::number(port)});
    if (!server.waitForStarted(10000)) {
        std::fprintf(stderr, "soak: the server did not start\n");
        return 1;
    }
    // Kept in a variable because QProcess reports 0 once the process has ended, while later
    // readings still need the number.
    const qint64 pid = server.processId();
    {
        QElapsedTimer wait;
        wait.start();
        bool up = false;
        while (!up && wait.elapsed() < 20000) {
            // A fresh socket for each try, as a started process may not be listening yet. The
            // successful one is closed again so that it does not count in the idle reading.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            up = probe.waitForConnected(200);
            if (up) {
                probe.disconnectFromHost();
                if (probe.state() != QAbstractSocket::UnconnectedState)
                    probe.waitForDisconnected(2000);
            }
        }
        if (!up) {
            std::fprintf(stderr, "soak: the server does not listen on %u\n", port);
            return 1;
        }
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        app.processEvents(QEventLoop::AllEvents, 50);
    const Usage idle = UsageOf(pid);
    Say("server pid %lld, port %u; idle: VmRSS %lld KiB, %d descriptors", pid, port, idle.rssKiB, idle.descriptors);

    std::vector<std::unique_ptr<Client>> all;
    // The low ids churn and the rest are steady: by default 0 to 49 reconnect and 50 to 199 stay.
    for (int i = 0; i < clients; ++i)
        all.push_back(std::make_unique<Client>(i, clients, i >= churners, port));
    for (auto &c : all)
        c->open();

    // Steady readers must all be in the server's relay before anyone speaks.
    QElapsedTimer clock;
    clock.start();
    const auto steadyIn = [&] {
        for (auto &c : all)
            if (c->steady && !c->Ready)
                return false;
        return true;
    };
    while (!steadyIn() && clock.elapsed() < 60000)
        app.processEvents(QEventLoop::AllEvents, 50);
    if (!steadyIn()) {
        std::fprintf(stderr, "soak: not every client could connect\n");
        return 1;
    }
    const Usage start = UsageOf(pid);
    Say("%d clients (%d reconnecting) connected: VmRSS %lld KiB, %d descriptors", clients, churners,
        start.rssKiB, start.descriptors);

    for (auto &c : all)
        c->StartSending();
    clock.restart();
    qint64 nextReport = 60000;
    // Ends early if the server dies. The cast makes the product 64-bit, so a long duration in
    // milliseconds does not overflow an int.
    while (clock.elapsed() < qint64(duration) * 1000 && server.state() == QProcess::Running) {
        app.processEvents(QEventLoop::AllEvents, 100);
        if (clock.elapsed() >= nextReport) {
            const Usage u = UsageOf(pid);
            qint64 sent = 0;
            for (auto &c : all)
                sent += c->sent;
            Say("%4lld s: %lld messages sent, VmRSS %lld KiB, %d descriptors", clock.elapsed() / 1000, sent,
                u.rssKiB, u.descriptors);
            nextReport += 60000;
        }
    }
    for (auto &c : all)
        c->StopSending();
    // Taken while the clients are still connected, so it compares with the start reading.
    const Usage end = UsageOf(pid);

    // Let everything in flight arrive.
    const auto missing = [&] {
        qint64 n = 0;
        for (auto &r : all) {
            if (!r->steady)
                continue;
            for (auto &s : all)
                n += qint64(s->sent) - qint64(r->seen[size_t(s->id)]);
        }
        return n;
    };
    QElapsedTimer drain;
    drain.start();
    // Stops as soon as nothing is missing; whatever has not arrived after 30 seconds is reported
    // as lost.
    while (missing() > 0 && drain.elapsed() < 30000 && server.state() == QProcess::Running)
        app.processEvents(QEventLoop::AllEvents, 100);

    qint64 sent = 0, deliveries = 0, duplicates = 0, gaps = 0, reconnects = 0, ends = 0;
    for (auto &c : all) {
        sent += c->sent;
        reconnects += c->connects - 1;
        ends += c->unexpectedEnds;
        if (c->steady) {
            duplicates += c->duplicates;
            gaps += c->gaps;
            for (quint32 n : c->seen)
                deliveries += n;
        }
    }
    const qint64 lost = missing();
    const bool serverAlive = server.state() == QProcess::Running;

    for (auto &c : all)
        c->Stop();
    clock.restart();
    // Waits for the server to close its side of the connections. A server that has ended reads as
    // 0 descriptors, which also ends the wait.
    while (UsageOf(pid).descriptors > idle.descriptors && clock.elapsed() < 10000)
        app.processEvents(QEventLoop::AllEvents, 50);
    const Usage after = UsageOf(pid);

    Say("chat: %d s, %lld messages sent, %lld reconnects, %lld deliveries to steady readers", duration, sent,
        reconnects, deliveries);
    Say("lost deliveries (steady readers): %lld (gaps seen %lld), duplicates %lld, steady readers dropped %lld",
        lost, gaps, duplicates, ends);
    Say("server VmRSS: start %lld KiB, end %lld KiB, all gone %lld KiB", start.rssKiB, end.rssKiB, after.rssKiB);
    Say("server descriptors: idle %d, start %d, end %d, all gone %d", idle.descriptors, start.descriptors,
        end.descriptors, after.descriptors);
    Say("server %s", serverAlive ? "still running" : "ENDED DURING THE RUN");

    server.terminate();
    server.waitForFinished(10000);
    // Gaps need no test of their own, since a skipped message is also in lost. The reverse does
    // not hold: if 10 were sent and 8 was the last to arrive, no gap shows but lost is 2. Memory
    // and descriptors are reported without affecting the result.
    return (lost == 0 && duplicates == 0 && ends == 0 && serverAlive) ? 0 : 1;
}
