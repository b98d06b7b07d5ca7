// One client window (offscreen) against a server that floods it: a thread
// of this program listens on 127.0.0.1 and, once the window has connected,
// sends one of
//   noend    BYTES of text with no line end, then the line end
//   present  a "prisutni:" line of COUNT numbers (every tenth one twice)
//   names    COUNT "ime:" lines, each with a name of BYTES bytes
//   lines    BYTES of empty lines
//   breaks   a line of BYTES of paragraph separators (U+2029 in UTF-8)
//   churn    "prisutni:" with 10,000 numbers, then COUNT times one of them
//            leaving and coming back
// and then the line "kraj". Measures how long the window took to show
// "kraj" and everything before it, the longest the message loop went
// without a turn (a 10 ms timer), the resident memory it grew by at the
// peak, and the entries of the present list. Prints one line of key=value
// pairs.

#include "protocol/ChatPort.h"
#include "client/ClientForma.h"
#include "toolkit/TApplication.h"
#include "toolkit/TButton.h"
#include "core/net/TClientSocket.h"
#include "core/net/TCustomWinSocket.h"
#include "toolkit/TEdit.h"
#include "toolkit/TListBox.h"
#include "toolkit/TMemo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A field of /proc/self/status, KiB.
long statusKib(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return 0;
}

void sendAll(int fd, const std::string &bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t w = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) {
            std::perror("clientbench: send");
            std::exit(1);
        }
        sent += size_t(w);
    }
}

// Blocking, as a server that does not care how fast its client reads.
void serve(int listener, const std::string &what, long long bytes, long long count, std::atomic<bool> &done)
{
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
        std::perror("clientbench: accept");
        std::exit(1);
    }
    std::thread drain([fd] {
        char buf[65536];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    });
    sendAll(fd, "konekcija: 5\r\n");
    if (what == "noend" || what == "breaks") {
        std::string piece(65536, 'z');
        if (what == "breaks")
            for (size_t i = 0; i + 3 <= piece.size(); i += 3)
                piece.replace(i, 3, "\xe2\x80\xa9");
        for (long long sent = 0; sent < bytes; sent += (long long)piece.size())
            sendAll(fd, piece.substr(0, size_t(std::min<long long>(bytes - sent, (long long)piece.size()))));
        sendAll(fd, "\r\n");
    } else if (what == "present") {
        std::string line = "prisutni:";
        for (long long i = 1; i <= count; ++i) {
            line += ' ' + std::to_string(i);
            if (i % 10 == 0)
                line += ' ' + std::to_string(i);
        }
        sendAll(fd, line + "\r\n");
    } else if (what == "lines") {
        std::string piece;
        for (int i = 0; i < 32768; ++i)
            piece += "\r\n";
        for (long long sent = 0; sent < bytes; sent += (long long)piece.size())
            sendAll(fd, piece);
    } else if (what == "churn") {
        std::string line = "prisutni:";
        for (int i = 1; i <= 10000; ++i)
            line += ' ' + std::to_string(i);
        sendAll(fd, line + "\r\n");
        std::string piece;
        for (long long i = 0; i < count; ++i) {
            const std::string n = std::to_string(1 + i % 10000);
            piece += "dekonekcija: " + n + "\r\nkonekcija: " + n + "\r\n";
            if (piece.size() > 65536 || i + 1 == count) {
                sendAll(fd, piece);
                piece.clear();
            }
        }
    } else {
        const std::string name(size_t(bytes), 'n');
        for (long long i = 1; i <= count; ++i)
            sendAll(fd, "ime: " + std::to_string(100 + i) + ' ' + name + "\r\n");
    }
    sendAll(fd, "kraj\r\n");
    done = true;
    drain.join();
    ::close(fd);
}

}

int main(int argc, char **argv)
{
    std::string what = "noend";
    long long bytes = 100000000, count = 0;
    int timeout = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--case"))
            what = argv[i + 1];
        else if (!std::strcmp(argv[i], "--bytes"))
            bytes = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--count"))
            count = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--timeout"))
            timeout = std::atoi(argv[i + 1]);
    }
    if (what != "noend" && what != "present" && what != "names" && what != "lines" && what != "churn"
        && what != "breaks") {
        std::fputs("usage: clientbench [--case noend|present|names|lines|churn|breaks] [--bytes N] [--count N] [--timeout S]\n",
                   stderr);
        return 2;
    }
    QApplication app(argc, argv);
    Application->OnException = [](const Exception &e) {
        std::fprintf(stderr, "clientbench: %s\n", qPrintable(e.Message));
    };

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &size) != 0) {
        std::perror("clientbench: listen");
        return 1;
    }
    // The window neither reads nor changes what the user's client remembers.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    TClientF window(ntohs(a.sin_port));
    window.show();
    window.Edit1->SetText(QStringLiteral("127.0.0.1"));
    QCoreApplication::processEvents();
    const long baseKib = statusKib("VmRSS:");
    std::atomic<bool> sent{false};
    std::thread server(serve, listener, what, bytes, count, std::ref(sent));
    window.KonekcijaButton->click();

    bool ended = false;
    QObject::connect(window.LogTekst, &TMemo::LineAdded, [&](const QString &line) {
        if (line == QLatin1String("kraj"))
            ended = true;
    });
    QElapsedTimer clock, beat;
    qint64 longestGap = 0, tookMs = -1;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, beat.restart());
        // Received, and laid out.
        if (ended && window.LogTekst->Pending() == 0) {
            tookMs = clock.elapsed();
            QCoreApplication::quit();
        } else if (clock.elapsed() > qint64(timeout) * 1000) {
            QCoreApplication::quit();
        }
    });
    clock.start();
    beat.start();
    heartbeat.start(10);
    QCoreApplication::exec();

    const int connected = window.ClientSocket1->Socket.Connection()->Connected();
    std::printf("case=%s bytes=%lld count=%lld took_ms=%lld loop_max_ms=%lld rss_growth_kib=%ld present=%d "
                "connected=%d\n",
                what.c_str(), bytes, count, tookMs, longestGap, statusKib("VmHWM:") - baseKib,
                window.PresentList->count(), connected);
    std::fflush(stdout);
    std::_Exit(ended && connected ? 0 : 3);
}
