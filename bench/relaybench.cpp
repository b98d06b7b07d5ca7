// Load generator for a text relay on 127.0.0.1 (Brelvana's server or
// `ncat --broker`). Connects N clients, lets S of them send M records, and
// measures from what every client receives: deliveries per second, latency
// from send to receipt, and payload bytes lost.
//
// A record is 60 bytes of a payload alphabet (A-Z, '[', '\n') that shares no
// byte with what a relay may add on its own (our server puts "N: " in front
// of every piece it reads and sends "konekcija: N" / "dekonekcija: N"
// lines: digits, lower case, ':' and ' '). Counting payload-alphabet bytes
// therefore counts delivered payload exactly, however the relay cuts the
// stream into pieces and whatever it puts between them. Latency comes from
// the records that arrive whole (start marker, right length, check field).
//
// Clients connect in batches that fit the relay's listen backlog. Before
// sending starts, a probe ("~~~~~~~~" from client 0) must have reached every
// client: proof that the relay has taken each of them in.
//
// With --web-port, --web-clients of the clients (every other one, and so
// every other sender) join through the relay's WebSocket endpoint instead:
// a record goes out as one masked text frame (the line without its end),
// and every text frame that comes back counts as a line, its end included.
//
// With --tls, every client speaks TLS (OpenSSL) to the port: the reader
// and the sender of a client take turns on its TLS session.
//
// Plain C++17 and Linux: epoll, one epoll per reader thread, one thread per
// sender. Prints one line of key=value pairs.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int RecordSize = 60;
constexpr int ProbeSize = 8;
constexpr char Probe[ProbeSize + 1] = "~~~~~~~~";

int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "relaybench: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "relaybench: %s\n", message.c_str());
    std::exit(1);
}

// Record layout: '[' sender(4) seq(8) time(16) check(4) filler(26) '\n'.
// Numbers are written a nibble per letter, 'A'..'P'.
constexpr int SenderAt = 1, SeqAt = 5, TimeAt = 13, CheckAt = 29, FillAt = 33;

uint16_t check(uint64_t sender, uint64_t seq, uint64_t t)
{
    uint64_t h = sender * 0x9E3779B97F4A7C15ull ^ (seq + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull ^ t;
    h ^= h >> 29;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 32;
    return uint16_t(h);
}

void putNibbles(char *at, uint64_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        at[i] = char('A' + (value & 0xF));
        value >>= 4;
    }
}

bool getNibbles(const char *at, int count, uint64_t &value)
{
    value = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned d = unsigned(at[i]) - 'A';
        if (d > 15)
            return false;
        value = value << 4 | d;
    }
    return true;
}

void makeRecord(char *r, unsigned sender, uint32_t seq, int64_t t)
{
    r[0] = '[';
    putNibbles(r + SenderAt, sender, 4);
    putNibbles(r + SeqAt, seq, 8);
    putNibbles(r + TimeAt, uint64_t(t), 16);
    putNibbles(r + CheckAt, check(sender, seq, uint64_t(t)), 4);
    std::memset(r + FillAt, 'Z', RecordSize - 1 - FillAt);
    r[RecordSize - 1] = '\n';
}

// 1: payload, 2: probe, 0: anything a relay adds.
unsigned char byteClass[256];

void initClasses()
{
    for (int c = 'A'; c <= 'Z'; ++c)
        byteClass[c] = 1;
    byteClass[int('[')] = 1;
    byteClass[int('\n')] = 1;
    byteClass[int('~')] = 2;
}

struct Options
{
    int port = 0;
    int clients = 100;
    int senders = 10;
    int messages = 1000;
    double rate = 0;     // per sender per second; 0: as fast as the relay takes them
    bool echo = true;    // the relay sends a client's own text back to it
    bool idle = false;   // connect, report READY, hold until SIGTERM/SIGINT
    int threads = 0;
    int batch = 8;
    double quiet = 3.0;  // seconds without progress after the last send that end a run
    double timeout = 120.0;
    int relayPid = 0;
    int paced = 0;           // readers that take pacedRate bytes/s, the last clients
    double pacedRate = 1.3e6;
    int webPort = 0;
    int webClients = 0;      // every other client, from client 1 on
    bool tls = false;
};

struct Client
{
    int fd = -1;
    int index = 0;
    int senderId = -1;
    uint64_t expected = 0;
    std::atomic<uint64_t> payload{0};
    std::atomic<uint64_t> probes{0};
    std::atomic<bool> closed{false};
    // Touched only by the client's reader thread.
    int pos = 0;  // bytes of the record being collected; 0: none
    char rec[RecordSize];
    std::vector<int64_t> lastSeq;
    // A WebSocket client: the frames' bytes not yet taken apart.
    bool web = false;
    std::string frames;
    // A TLS client: its session, used by its reader and its sender in turn.
    SSL *ssl = nullptr;
    std::mutex sslMutex;
};

// Reads what the TLS session has: bytes, 0 for the end, or -1 with errno
// EAGAIN when there is nothing now.
ssize_t tlsRead(Client *c, char *p, size_t n)
{
    std::lock_guard<std::mutex> lock(c->sslMutex);
    const int got = SSL_read(c->ssl, p, int(std::min<size_t>(n, 1 << 30)));
    if (got > 0)
        return got;
    const int error = SSL_get_error(c->ssl, got);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        errno = EAGAIN;
        return -1;
    }
    ERR_clear_error();
    return 0;
}

ssize_t readSome(Client *c, char *p, size_t n)
{
    if (c->ssl)
        return tlsRead(c, p, n);
    return read(c->fd, p, n);
}

struct Stats
{
    uint64_t intact = 0;
    uint64_t broken = 0;     // records cut by other bytes: payload still counted
    uint64_t reordered = 0;  // a sender's record older than one already seen
    std::vector<int64_t> latency;
};

std::atomic<bool> stopping{false};

class Reader
{
public:
    explicit Reader(int senders) : senders(senders)
    {
        ep = epoll_create1(EPOLL_CLOEXEC);
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (ep < 0 || wake < 0)
            die("epoll");
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        epoll_ctl(ep, EPOLL_CTL_ADD, wake, &ev);
        stats.latency.reserve(1 << 16);
    }

    void Add(Client *c)
    {
        c->lastSeq.assign(size_t(std::max(senders, 1)), -1);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = c;
        if (epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev) != 0)
            die("epoll_ctl");
    }

    // A reader that takes `bytes` from each of its clients every 50 ms and
    // nothing in between: alive, but slower than a flood.
    void Pace(Client *c, int64_t bytes)
    {
        c->lastSeq.assign(size_t(std::max(senders, 1)), -1);
        std::lock_guard<std::mutex> lock(pacedMutex);
        pacedBytes = bytes;
        pacedClients.push_back(c);
    }

    void Start() { th = std::thread([this] { run(); }); }

    void Stop()
    {
        pacedStop = true;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
        th.join();
    }

    double CpuSeconds()
    {
        clockid_t id;
        timespec ts{};
        if (pthread_getcpuclockid(th.native_handle(), &id) == 0)
            clock_gettime(id, &ts);
        return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
    }

    std::atomic<int64_t> lastPayloadNs{0};
    Stats stats;

    bool Paced() const { return paced; }
    bool paced = false;

private:
    void runPaced()
    {
        std::vector<char> buf(1024 * 1024);
        int64_t due = nowNs();
        while (!pacedStop) {
            due += 50000000;
            timespec ts{time_t(due / 1000000000), long(due % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
            std::lock_guard<std::mutex> lock(pacedMutex);
            for (Client *c : pacedClients) {
                if (c->closed)
                    continue;
                int64_t left = pacedBytes;
                while (left > 0) {
                    const size_t most = size_t(std::min<int64_t>(left, int64_t(buf.size())));
                    const ssize_t n = c->ssl ? tlsRead(c, buf.data(), most) : recv(c->fd, buf.data(), most, MSG_DONTWAIT);
                    if (n > 0) {
                        take(c, buf.data(), size_t(n), nowNs());
                        left -= n;
                        continue;
                    }
                    if (n == 0 || (errno != EAGAIN && errno != EINTR))
                        c->closed = true;
                    break;
                }
            }
        }
    }

    void run()
    {
        if (paced)
            return runPaced();
        std::vector<char> buf(256 * 1024);
        epoll_event events[256];
        for (;;) {
            const int n = epoll_wait(ep, events, 256, 200);
            if (n < 0 && errno != EINTR)
                die("epoll_wait");
            for (int i = 0; i < n; ++i) {
                auto *c = static_cast<Client *>(events[i].data.ptr);
                if (!c)
                    return;
                drain(c, buf);
            }
        }
    }

public:
    // Takes the server's frames apart (they are not masked): a text frame's
    // payload is a line, without its end.
    void unframe(Client *c, const char *p, size_t n, int64_t now)
    {
        std::string &f = c->frames;
        f.append(p, n);
        size_t at = 0;
        for (;;) {
            if (f.size() - at < 2)
                break;
            const auto b0 = uint8_t(f[at]), b1 = uint8_t(f[at + 1]);
            uint64_t length = b1 & 0x7F;
            size_t head = 2;
            if (length == 126) {
                if (f.size() - at < 4)
                    break;
                length = uint64_t(uint8_t(f[at + 2])) << 8 | uint8_t(f[at + 3]);
                head = 4;
            } else if (length == 127) {
                if (f.size() - at < 10)
                    break;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = length << 8 | uint8_t(f[at + 2 + size_t(i)]);
                head = 10;
            }
            if (f.size() - at < head + length)
                break;
            const int opcode = b0 & 0x0F;
            if (opcode == 1 || opcode == 0) {
                parse(c, f.data() + at + head, size_t(length), now);
                if (b0 & 0x80)
                    parse(c, "\n", 1, now);
            } else if (opcode == 8) {
                c->closed = true;
            }
            at += head + size_t(length);
        }
        f.erase(0, at);
    }

private:
    void take(Client *c, const char *p, size_t n, int64_t now)
    {
        if (c->web)
            unframe(c, p, n, now);
        else
            parse(c, p, n, now);
    }

    void drain(Client *c, std::vector<char> &buf)
    {
        // A few reads per wake-up, so every client of this thread gets its turn.
        // A TLS session may hold decrypted bytes the socket no longer
        // signals: it is read until it has none.
        for (int round = 0; c->ssl || round < 4; ++round) {
            const ssize_t n = readSome(c, buf.data(), buf.size());
            if (n > 0) {
                take(c, buf.data(), size_t(n), nowNs());
                if (size_t(n) < buf.size() && !c->ssl)
                    return;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // End of stream or an error: the relay dropped this client.
            epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, nullptr);
            c->closed = true;
            return;
        }
    }

    void parse(Client *c, const char *p, size_t n, int64_t now)
    {
        uint64_t payload = 0, probes = 0;
        for (size_t i = 0; i < n; ++i) {
            const char b = p[i];
            const unsigned k = byteClass[static_cast<unsigned char>(b)];
            if (k == 0)
                continue;
            if (k == 2) {
                ++probes;
                continue;
            }
            ++payload;
            if (b == '[') {
                if (c->pos)
                    ++stats.broken;
                c->rec[0] = b;
                c->pos = 1;
                continue;
            }
            if (!c->pos)
                continue;
            c->rec[c->pos++] = b;
            if (b == '\n' || c->pos == RecordSize) {
                if (c->pos == RecordSize && b == '\n')
                    record(c, now);
                else
                    ++stats.broken;
                c->pos = 0;
            }
        }
        if (payload) {
            c->payload.fetch_add(payload, std::memory_order_relaxed);
            lastPayloadNs.store(now, std::memory_order_relaxed);
        }
        if (probes)
            c->probes.fetch_add(probes, std::memory_order_release);
    }

    void record(Client *c, int64_t now)
    {
        uint64_t sender, seq, t, sum;
        if (!getNibbles(c->rec + SenderAt, 4, sender) || !getNibbles(c->rec + SeqAt, 8, seq)
            || !getNibbles(c->rec + TimeAt, 16, t) || !getNibbles(c->rec + CheckAt, 4, sum)
            || sum != check(sender, seq, t) || sender >= c->lastSeq.size()) {
            ++stats.broken;
            return;
        }
        ++stats.intact;
        stats.latency.push_back(now - int64_t(t));
        int64_t &last = c->lastSeq[sender];
        if (int64_t(seq) <= last)
            ++stats.reordered;
        else
            last = int64_t(seq);
    }

    std::mutex pacedMutex;
    std::vector<Client *> pacedClients;
    int64_t pacedBytes = 0;
    std::atomic<bool> pacedStop{false};
    int senders;
    int ep = -1;
    int wake = -1;
    std::thread th;
};

// Starts a non-blocking connect; the caller waits for it to complete.
int startConnect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        die("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The relay's timing is measured, not ours: no Nagle delay on this side.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS)
        die("connect");
    return fd;
}

void waitConnected(const std::vector<int> &fds, double timeout)
{
    const int64_t deadline = nowNs() + int64_t(timeout * 1e9);
    std::vector<pollfd> pending;
    for (int fd : fds)
        pending.push_back(pollfd{fd, POLLOUT, 0});
    while (!pending.empty()) {
        const int64_t left = (deadline - nowNs()) / 1000000;
        if (left <= 0)
            fail("connecting timed out");
        if (poll(pending.data(), pending.size(), int(left)) < 0 && errno != EINTR)
            die("poll");
        std::vector<pollfd> still;
        for (const pollfd &p : pending) {
            if (!p.revents) {
                still.push_back(pollfd{p.fd, POLLOUT, 0});
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err) {
                errno = err;
                die("connect");
            }
        }
        pending.swap(still);
    }
}

bool tlsSendAll(Client *c, const char *p, size_t n)
{
    while (n) {
        int written = 0, error = 0;
        {
            std::lock_guard<std::mutex> lock(c->sslMutex);
            written = SSL_write(c->ssl, p, int(std::min<size_t>(n, 1 << 20)));
            if (written <= 0)
                error = SSL_get_error(c->ssl, written);
        }
        if (written > 0) {
            p += written;
            n -= size_t(written);
            continue;
        }
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
            return false;
        pollfd pf{c->fd, short(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        if (poll(&pf, 1, error == SSL_ERROR_WANT_WRITE ? 1000 : 1) < 0 && errno != EINTR)
            return false;
        if (stopping)
            return false;
    }
    return true;
}

bool sendAll(int fd, const char *p, size_t n);

bool sendTo(Client *c, const char *p, size_t n)
{
    return c->ssl ? tlsSendAll(c, p, n) : sendAll(c->fd, p, n);
}

bool sendAll(int fd, const char *p, size_t n)
{
    while (n) {
        const ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd pf{fd, POLLOUT, 0};
            if (poll(&pf, 1, 1000) < 0 && errno != EINTR)
                return false;
            if (stopping)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

double relayCpuSeconds(int pid)
{
    if (pid <= 0)
        return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return 0;
    char line[1024] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    // Fields after the command name, which is in parentheses.
    const char *p = std::strrchr(line, ')');
    if (!p)
        return 0;
    unsigned long utime = 0, stime = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void usage()
{
    std::fputs(
        "usage: relaybench --port P [--clients N] [--senders S] [--messages M] [--rate R]\n"
        "                  [--no-echo] [--idle] [--threads T] [--batch B] [--quiet SEC]\n"
        "                  [--timeout SEC] [--relay-pid PID] [--paced K] [--paced-rate BYTES]\n"
        "  --rate R     records per second per sender (default: as fast as the relay takes them)\n"
        "  --no-echo    the relay does not send a client's own text back (ncat --broker)\n"
        "  --idle       connect the clients, print READY, keep reading until SIGTERM or SIGINT\n"
        "  --relay-pid  report the relay's CPU time over the run\n"
        "  --paced K    the last K clients read only --paced-rate bytes per second (default 1.3e6),\n"
        "               a piece every 50 ms\n"
        "  --web-port P --web-clients K  K clients (every other one) join by WebSocket on port P\n"
        "  --tls        every client speaks TLS to the port (the certificate is not checked)\n",
        stderr);
    std::exit(2);
}

Options parseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--port") o.port = std::atoi(value());
        else if (a == "--clients") o.clients = std::atoi(value());
        else if (a == "--senders") o.senders = std::atoi(value());
        else if (a == "--messages") o.messages = std::atoi(value());
        else if (a == "--rate") o.rate = std::atof(value());
        else if (a == "--no-echo") o.echo = false;
        else if (a == "--idle") o.idle = true;
        else if (a == "--threads") o.threads = std::atoi(value());
        else if (a == "--batch") o.batch = std::atoi(value());
        else if (a == "--quiet") o.quiet = std::atof(value());
        else if (a == "--timeout") o.timeout = std::atof(value());
        else if (a == "--relay-pid") o.relayPid = std::atoi(value());
        else if (a == "--paced") o.paced = std::atoi(value());
        else if (a == "--paced-rate") o.pacedRate = std::atof(value());
        else if (a == "--web-port") o.webPort = std::atoi(value());
        else if (a == "--web-clients") o.webClients = std::atoi(value());
        else if (a == "--tls") o.tls = true;
        else usage();
    }
    if (o.port <= 0 || o.port > 65535 || o.clients < 2 || o.batch < 1)
        usage();
    if (o.idle)
        o.senders = 0;
    if (o.senders < 0 || o.senders > o.clients || o.senders > 0xFFFF || o.messages < 0 || o.paced < 0
        || o.paced > o.clients - o.senders || o.pacedRate <= 0 || o.webClients < 0 || o.webClients > o.clients / 2
        || (o.webClients > 0 && (o.webPort <= 0 || o.webPort > 65535)) || (o.tls && o.webClients > 0))
        usage();
    if (o.threads <= 0) {
        const int n = int(std::thread::hardware_concurrency());
        o.threads = std::clamp(n / 2, 1, 8);
    }
    o.threads = std::min(o.threads, o.clients);
    return o;
}

void raiseDescriptorLimit(int needed)
{
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
    if (r.rlim_cur < rlim_t(needed))
        fail("descriptor limit " + std::to_string(r.rlim_cur) + " is below the " + std::to_string(needed)
             + " needed (ulimit -n)");
}

bool allJoined(const std::vector<std::unique_ptr<Client>> &clients, size_t from, size_t to, bool echo)
{
    for (size_t i = from; i < to; ++i) {
        // Without echo, client 0's own probes never come back to it; it has
        // joined once anybody else gets them.
        if (i == 0 && !echo)
            continue;
        if (clients[i]->probes.load(std::memory_order_acquire) < uint64_t(ProbeSize))
            return false;
        if (clients[i]->closed)
            fail("client " + std::to_string(i) + " was closed while joining");
    }
    return true;
}

// The accept queue of the relay's listening socket on `port` (IPv4 or
// IPv6): connections the kernel has completed and the relay has not yet
// accepted, and the queue's limit. False when the kernel will not say.
bool acceptQueue(int port, uint32_t &length, uint32_t &limit)
{
    const int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return false;
    bool found = false;
    for (const int family : {AF_INET, AF_INET6}) {
        struct
        {
            nlmsghdr nlh;
            inet_diag_req_v2 req;
        } msg{};
        msg.nlh.nlmsg_len = sizeof msg;
        msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        msg.req.sdiag_family = uint8_t(family);
        msg.req.sdiag_protocol = IPPROTO_TCP;
        msg.req.idiag_states = 1u << 10;  // TCP_LISTEN
        if (send(nl, &msg, sizeof msg, 0) < 0)
            break;
        char buf[16384];
        bool done = false;
        while (!done) {
            ssize_t n = recv(nl, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, size_t(n)); h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                const auto *d = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                if (ntohs(d->id.idiag_sport) == port) {
                    length = d->idiag_rqueue;
                    limit = d->idiag_wqueue;
                    found = true;
                }
            }
        }
        if (found)
            break;
    }
    close(nl);
    return found;
}

// Waits until the relay has accepted everything that connected so far.
bool waitAccepted(int port, int64_t deadline)
{
    uint32_t length = 0, limit = 0;
    while (acceptQueue(port, length, limit)) {
        if (length == 0)
            return true;
        if (nowNs() > deadline)
            fail("the relay stopped accepting connections");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

// Waits until a whole probe from client 0 has reached every client of
// [from, to): proof that the relay has taken each of them in.
void probeUntilJoined(const Options &o, std::vector<std::unique_ptr<Client>> &clients, size_t from, size_t to, int64_t deadline)
{
    // A probe that the relay reads before it has accepted everybody misses
    // some; probe again, less and less often.
    int64_t lastProbe = 0;
    int64_t interval = 1000000;
    while (!allJoined(clients, from, to, o.echo)) {
        const int64_t now = nowNs();
        if (now > deadline)
            fail("the relay did not take in every client");
        if (now - lastProbe > interval) {
            if (lastProbe)
                interval = std::min<int64_t>(interval * 2, 200000000);
            if (!sendTo(clients[0].get(), Probe, ProbeSize))
                fail("probe not sent");
            lastProbe = now;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// WebSocket clients connected and upgraded at once.
constexpr size_t WebChunk = 8;

// The WebSocket handshake, on a connected socket; frames that came right
// behind the answer are taken as any later ones.
void upgrade(const Options &o, Client &c, Reader *reader, int64_t deadline)
{
    const std::string request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(o.webPort)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    if (!sendAll(c.fd, request.data(), request.size()))
        fail("WebSocket request not sent");
    std::string answer;
    char buf[4096];
    size_t end = std::string::npos;
    while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
        if (nowNs() > deadline)
            fail("no WebSocket answer");
        pollfd pf{c.fd, POLLIN, 0};
        poll(&pf, 1, 100);
        const ssize_t n = read(c.fd, buf, sizeof buf);
        if (n == 0)
            fail("the web port closed the connection");
        if (n > 0)
            answer.append(buf, size_t(n));
    }
    if (answer.compare(0, 12, "HTTP/1.1 101") != 0)
        fail("WebSocket refused: " + answer.substr(0, answer.find('\r')));
    c.lastSeq.assign(size_t(std::max(o.senders, 1)), -1);
    const std::string rest = answer.substr(end + 4);
    reader->unframe(&c, rest.data(), rest.size(), nowNs());
}

SSL_CTX *tlsContext()
{
    static SSL_CTX *context = [] {
        SSL_CTX *made = SSL_CTX_new(TLS_client_method());
        if (!made)
            fail("no TLS context");
        // The relay's certificate is its own, self-signed: not checked here.
        SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_mode(made, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
        return made;
    }();
    return context;
}

void handshake(Client &c, int64_t deadline)
{
    c.ssl = SSL_new(tlsContext());
    if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1)
        fail("no TLS session");
    SSL_set_connect_state(c.ssl);
    for (;;) {
        const int done = SSL_do_handshake(c.ssl);
        if (done == 1)
            return;
        const int error = SSL_get_error(c.ssl, done);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            fail("TLS handshake failed");
        if (nowNs() > deadline)
            fail("TLS handshake timed out");
        pollfd pf{c.fd, short(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        poll(&pf, 1, 100);
    }
}

// Connects in batches that fit the relay's listen backlog: a client that
// connects past a full accept queue waits a second or more for a SYN retry.
// Between batches, waits until the relay has accepted the previous one
// (asked of the kernel), or where the kernel will not tell, until a probe
// has reached the batch.
void joinAll(const Options &o, std::vector<std::unique_ptr<Client>> &clients, std::vector<std::unique_ptr<Reader>> &readers,
             Reader &paced)
{
    const int64_t deadline = nowNs() + int64_t(o.timeout * 1e9);
    uint32_t length = 0, limit = 0;
    const bool queueKnown = acceptQueue(o.port, length, limit);
    size_t batch = size_t(o.batch);
    if (queueKnown && limit > 1)
        batch = std::min<size_t>(256, limit / 2);
    size_t done = 0;
    while (done < clients.size()) {
        const size_t from = done;
        // Client 0 sends the probes; it joins together with the first batch.
        const size_t to = std::min(clients.size(), done + batch + (done == 0 ? 1 : 0));
        std::vector<int> fds;
        for (size_t i = from; i < to; ++i) {
            if (clients[i]->web)
                continue;
            clients[i]->fd = startConnect(o.port);
            fds.push_back(clients[i]->fd);
        }
        waitConnected(fds, o.timeout);
        if (o.tls)
            for (size_t i = from; i < to; ++i)
                handshake(*clients[i], deadline);
        // The page keeps few heads of one address waiting (16): browsers
        // come a few at a time, as they do from one machine.
        std::vector<size_t> web;
        for (size_t i = from; i <= to; ++i) {
            if (i < to && clients[i]->web) {
                clients[i]->fd = startConnect(o.webPort);
                web.push_back(i);
            }
            if (web.size() == WebChunk || (i == to && !web.empty())) {
                std::vector<int> webFds;
                for (size_t w : web)
                    webFds.push_back(clients[w]->fd);
                waitConnected(webFds, o.timeout);
                for (size_t w : web)
                    upgrade(o, *clients[w], readers.front().get(), deadline);
                web.clear();
            }
        }
        for (size_t i = from; i < to; ++i) {
            if (i >= clients.size() - size_t(o.paced))
                paced.Pace(clients[i].get(), int64_t(o.pacedRate / 20));
            else
                readers[i % readers.size()]->Add(clients[i].get());
        }
        if (!queueKnown || !waitAccepted(o.port, deadline))
            probeUntilJoined(o, clients, from, to, deadline);
        done = to;
    }
    probeUntilJoined(o, clients, 0, clients.size(), deadline);
}

void senderLoop(const Options &o, Client *c, int64_t start)
{
    char r[RecordSize];
    // Paced senders start spread over one period, so they do not all send at once.
    const double period = o.rate > 0 ? 1e9 / o.rate : 0;
    const int64_t offset = o.senders > 0 ? int64_t(period * c->senderId / o.senders) : 0;
    for (int k = 0; k < o.messages && !stopping; ++k) {
        if (period > 0) {
            const int64_t due = start + offset + int64_t(period * k);
            timespec ts{time_t(due / 1000000000), long(due % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
        }
        makeRecord(r, unsigned(c->senderId), uint32_t(k), nowNs());
        if (c->web) {
            // A masked text frame (the mask all zero) of the line without its end.
            char frame[6 + RecordSize - 1] = {char(0x81), char(0x80 | (RecordSize - 1)), 0, 0, 0, 0};
            std::memcpy(frame + 6, r, RecordSize - 1);
            if (!sendTo(c, frame, sizeof frame))
                return;
            continue;
        }
        if (!sendTo(c, r, RecordSize))
            return;
    }
}

int64_t percentile(std::vector<int64_t> &v, double q)
{
    if (v.empty())
        return 0;
    const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
    return v[k];
}

}

int main(int argc, char **argv)
{
    const Options o = parseOptions(argc, argv);
    initClasses();
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit(o.clients + 64);

    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    // Blocked in every thread; the idle hold waits for them.
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < o.clients; ++i) {
        clients.push_back(std::make_unique<Client>());
        clients.back()->index = i;
    }
    // Senders spread evenly over the connection list; with WebSocket
    // clients (the odd ones, client 0 sends the probes), every other sender
    // is one.
    for (int i = 1, k = 0; k < o.webClients; i += 2, ++k)
        clients[size_t(i)]->web = true;
    for (int s = 0; s < o.senders; ++s)
        clients[size_t(int64_t(s) * o.clients / o.senders + (o.webClients > 0 ? s % 2 : 0))]->senderId = s;
    const uint64_t all = uint64_t(o.senders) * uint64_t(o.messages) * RecordSize;
    uint64_t expectedTotal = 0;
    for (auto &c : clients) {
        c->expected = all - (!o.echo && c->senderId >= 0 ? uint64_t(o.messages) * RecordSize : 0);
        expectedTotal += c->expected;
    }

    std::vector<std::unique_ptr<Reader>> readers;
    for (int t = 0; t < o.threads; ++t) {
        readers.push_back(std::make_unique<Reader>(o.senders));
        readers.back()->Start();
    }

    if (!o.idle)
        pthread_sigmask(SIG_UNBLOCK, &endSignals, nullptr);
    Reader paced(o.senders);
    paced.paced = true;
    paced.Start();
    const int64_t joinStart = nowNs();
    joinAll(o, clients, readers, paced);
    const double joinSeconds = double(nowNs() - joinStart) * 1e-9;

    if (o.idle) {
        std::printf("READY clients=%d join_s=%.2f\n", o.clients, joinSeconds);
        std::fflush(stdout);
        int sig = 0;
        sigwait(&endSignals, &sig);
        stopping = true;
        for (auto &r : readers)
            r->Stop();
        paced.Stop();
        uint64_t dropped = 0;
        for (auto &c : clients)
            dropped += c->closed ? 1 : 0;
        std::printf("dropped=%llu\n", static_cast<unsigned long long>(dropped));
        return 0;
    }

    std::vector<double> cpuBefore;
    for (auto &r : readers)
        cpuBefore.push_back(r->CpuSeconds());
    const double relayCpuBefore = relayCpuSeconds(o.relayPid);
    const int64_t start = nowNs() + 2000000;
    std::atomic<int> sending{o.senders};
    std::vector<std::thread> senders;
    for (auto &c : clients) {
        if (c->senderId < 0)
            continue;
        Client *cp = c.get();
        senders.emplace_back([&o, cp, start, &sending] {
            senderLoop(o, cp, start);
            --sending;
        });
    }

    // Until every client has everything, or nothing more comes.
    uint64_t lastTotal = 0;
    int64_t lastProgress = nowNs();
    const int64_t deadline = start + int64_t(o.timeout * 1e9);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        uint64_t total = 0;
        bool complete = true;
        for (auto &c : clients) {
            const uint64_t p = c->payload.load(std::memory_order_relaxed);
            total += p;
            if (p < c->expected && !c->closed)
                complete = false;
        }
        const int64_t now = nowNs();
        if (complete && sending == 0)
            break;
        if (total != lastTotal || sending > 0) {
            lastTotal = total;
            lastProgress = now;
        } else if (now - lastProgress > int64_t(o.quiet * 1e9)) {
            break;
        }
        if (now > deadline) {
            std::fprintf(stderr, "relaybench: timed out\n");
            break;
        }
    }
    const double relayCpu = relayCpuSeconds(o.relayPid) - relayCpuBefore;
    std::vector<double> cpuAfter;
    for (auto &r : readers)
        cpuAfter.push_back(r->CpuSeconds());
    stopping = true;
    for (auto &t : senders)
        t.join();
    int64_t last = start;
    double readerCpuMax = 0;
    paced.Stop();
    last = std::max(last, paced.lastPayloadNs.load());
    for (size_t t = 0; t < readers.size(); ++t) {
        readers[t]->Stop();
        last = std::max(last, readers[t]->lastPayloadNs.load());
        readerCpuMax = std::max(readerCpuMax, cpuAfter[t] - cpuBefore[t]);
    }

    Stats stats;
    std::vector<Reader *> every;
    for (auto &r : readers)
        every.push_back(r.get());
    every.push_back(&paced);
    for (Reader *r : every) {
        stats.intact += r->stats.intact;
        stats.broken += r->stats.broken;
        stats.reordered += r->stats.reordered;
        stats.latency.insert(stats.latency.end(), r->stats.latency.begin(), r->stats.latency.end());
    }
    uint64_t received = 0, lost = 0, extra = 0, dropped = 0, lostDropped = 0;
    for (auto &c : clients) {
        const uint64_t p = c->payload.load();
        received += p;
        if (c->closed) {
            ++dropped;
            lostDropped += p < c->expected ? c->expected - p : 0;
            continue;
        }
        if (p < c->expected)
            lost += c->expected - p;
        else
            extra += p - c->expected;
    }
    const double seconds = double(last - start) * 1e-9;
    const double deliveries = double(received) / RecordSize;
    const int64_t p50 = percentile(stats.latency, 0.50);
    const int64_t p99 = percentile(stats.latency, 0.99);
    const int64_t mx = stats.latency.empty() ? 0 : *std::max_element(stats.latency.begin(), stats.latency.end());
    std::printf("clients=%d senders=%d messages=%d rate=%g expected=%.0f delivered=%.0f seconds=%.4f "
                "dps=%.0f p50_us=%.1f p99_us=%.1f max_us=%.1f lost_bytes=%llu extra_bytes=%llu "
                "dropped_clients=%llu lost_bytes_dropped=%llu intact=%llu broken=%llu reordered=%llu "
                "join_s=%.2f reader_cpu_max=%.0f%% relay_cpu=%.0f%%\n",
                o.clients, o.senders, o.messages, o.rate, double(expectedTotal) / RecordSize, deliveries, seconds,
                seconds > 0 ? deliveries / seconds : 0, double(p50) / 1e3, double(p99) / 1e3, double(mx) / 1e3,
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(extra),
                static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(lostDropped),
                static_cast<unsigned long long>(stats.intact), static_cast<unsigned long long>(stats.broken),
                static_cast<unsigned long long>(stats.reordered), joinSeconds,
                seconds > 0 ? 100.0 * readerCpuMax / seconds : 0, seconds > 0 ? 100.0 * relayCpu / seconds : 0);
    std::fflush(stdout);
    // Closing everything is left to the exit.
    std::_Exit(lost || dropped ? 3 : 0);
}
