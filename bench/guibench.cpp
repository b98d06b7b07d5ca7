// Two client windows (offscreen) under a flood: a thread of this program
// sends text lines and then text with no line break through the relay on
// 127.0.0.1, and the windows read it; the second window is the active one.
// Measures the bytes each window received per second, the worst time to
// answer a click (a mouse press posted to the log every 20 ms, timed until
// the log handles it), the longest stall of the message loop, how long
// each window takes to answer a close request posted when the sender is
// done, the inactive window's unread count against its title, and the
// peak resident memory. Prints one line of key=value pairs.

#include "protocol/ChatPort.h"
#include "client/ClientForma.h"
#include "toolkit/TApplication.h"
#include "toolkit/TButton.h"
#include "core/net/TClientSocket.h"
#include "core/net/TCustomWinSocket.h"
#include "toolkit/TEdit.h"
#include "toolkit/TMemo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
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
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Peak resident memory of this process, KiB.
long peakKib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Sends `lines` bytes of text lines, then `raw` bytes with no line break,
// blocking, as `nc < file` does; reads nothing (the relay's echo to it is
// read and dropped by a second thread).
void sendFlood(int port, long long lines, long long raw, std::atomic<bool> &done)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        std::perror("guibench: connect");
        std::exit(1);
    }
    std::thread drain([fd] {
        char buf[65536];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    });
    std::string line = "Ovo je jedan red teksta koji se salje, kao red datoteke: 0123456789\n";
    std::string text;
    while (text.size() < 65536)
        text += line;
    const std::string word(65536, 'z');
    for (const auto &[what, total] : {std::pair<const std::string *, long long>{&text, lines}, {&word, raw}}) {
        for (long long sent = 0; sent < total;) {
            const size_t n = size_t(std::min<long long>(total - sent, (long long)what->size()));
            const ssize_t w = ::send(fd, what->data(), n, MSG_NOSIGNAL);
            if (w <= 0) {
                std::perror("guibench: send");
                std::exit(1);
            }
            sent += w;
        }
    }
    done = true;
    ::shutdown(fd, SHUT_WR);
    drain.join();
    ::close(fd);
}

}

int main(int argc, char **argv)
{
    int port = 0;
    long long lines = 20000000, raw = 20000000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--lines"))
            lines = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--raw"))
            raw = std::atoll(argv[i + 1]);
    }
    if (port <= 0) {
        std::fputs("usage: guibench --port P [--lines BYTES] [--raw BYTES]\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    // The windows close before the flood is over: the run goes on.
    app.setQuitOnLastWindowClosed(false);
    Application->OnException = [](const Exception &e) {
        std::fprintf(stderr, "guibench: %s\n", qPrintable(e.Message));
    };
    // The windows neither read nor change what the user's client remembers
    // (the last address, the name).
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    std::vector<std::unique_ptr<TClientF>> windows;
    for (int i = 0; i < 2; ++i) {
        windows.push_back(std::make_unique<TClientF>(quint16(port)));
        windows.back()->show();
        windows.back()->Edit1->SetText(QStringLiteral("127.0.0.1"));
        windows.back()->KonekcijaButton->click();
    }
    const auto socketOf = [&](int i) { return windows[i]->ClientSocket1->Socket.Connection(); };
    windows[1]->activateWindow();
    QElapsedTimer waitConnected;
    waitConnected.start();
    while (!(socketOf(0)->Connected() && socketOf(1)->Connected() && windows[1]->isActiveWindow())) {
        if (waitConnected.elapsed() > 10000) {
            std::fputs("guibench: the windows did not connect\n", stderr);
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // A click on the log, timed from when it is posted until it is handled.
    struct ClickTimer : QObject
    {
        QElapsedTimer since;
        bool waiting = false;
        qint64 worst = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MouseButtonPress && waiting) {
                worst = std::max(worst, since.nsecsElapsed() / 1000);
                waiting = false;
            }
            return false;
        }
    } clicks;
    QWidget *target = windows[0]->LogTekst->viewport();
    target->installEventFilter(&clicks);
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (clicks.waiting)
            return;
        clicks.waiting = true;
        clicks.since.start();
        const QPointF at(5, 5);
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, at, target->mapToGlobal(at),
                                                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, at, target->mapToGlobal(at),
                                                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    });
    // The longest the loop went without a turn.
    QElapsedTimer beat;
    qint64 longestGap = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, beat.restart());
    });

    const qint64 base[] = {socketOf(0)->BytesReceived(), socketOf(1)->BytesReceived()};
    std::atomic<bool> sent{false};
    QElapsedTimer clock;
    clock.start();
    beat.start();
    heartbeat.start(10);
    clicker.start(20);
    std::thread sender(sendFlood, port, lines, raw, std::ref(sent));

    // Close requests, posted once the sender is done: how long each waits.
    qint64 closeMs[2] = {-1, -1};
    QElapsedTimer sinceClose;
    // Until the sender is done and nothing more comes for a second.
    qint64 lastBytes = -1, lastChange = 0, lastByteAt[2] = {0, 0}, seen[2] = {0, 0};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        qint64 total = 0;
        for (int i = 0; i < 2; ++i) {
            const qint64 now = socketOf(i)->BytesReceived() - base[i];
            if (now != seen[i]) {
                seen[i] = now;
                lastByteAt[i] = clock.elapsed();
            }
            total += now;
        }
        if (sent && !sinceClose.isValid()) {
            sinceClose.start();
            for (int i = 0; i < 2; ++i)
                QMetaObject::invokeMethod(windows[i].get(), [&, i] {
                    windows[i]->close();
                    closeMs[i] = sinceClose.elapsed();
                }, Qt::QueuedConnection);
        }
        if (total != lastBytes) {
            lastBytes = total;
            lastChange = clock.elapsed();
        } else if (sent && clock.elapsed() - lastChange > 1000) {
            QCoreApplication::quit();
        }
        if (clock.elapsed() > 600000)
            QCoreApplication::quit();
    });
    watch.start(50);
    QCoreApplication::exec();
    sender.join();

    int connected = 0;
    qint64 blocks = 0;
    for (int i = 0; i < 2; ++i) {
        connected += socketOf(i)->Connected();
        blocks = std::max<qint64>(blocks, windows[i]->LogTekst->document()->blockCount());
    }
    const auto rate = [&](int i) { return lastByteAt[i] > 0 ? double(seen[i]) * 1000.0 / double(lastByteAt[i]) : 0.0; };
    // The title as it stands a pass after the last line.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2 * TClientF::AttentionMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QString title = windows[0]->Caption();
    const int titled = title.startsWith(u'(') ? title.mid(1, title.indexOf(u')') - 1).toInt() : 0;
    std::printf("sent=%lld received0=%lld received1=%lld bps0=%.0f bps1=%.0f click_max_ms=%.1f loop_max_ms=%lld "
                "close_ms0=%lld close_ms1=%lld unread0=%d title0=%d peak_rss_kib=%ld blocks=%lld connected=%d\n",
                lines + raw, seen[0], seen[1], rate(0), rate(1), double(clicks.worst) / 1000.0, longestGap,
                closeMs[0], closeMs[1], windows[0]->Unread, titled, peakKib(), blocks, connected);
    std::fflush(stdout);
    std::_Exit(connected == 2 ? 0 : 3);
}
