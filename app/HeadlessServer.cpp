#include "HeadlessServer.h"

#include "PrintableText.h"
#include "ServerForma.h"
#include "TApplication.h"
#include "TLabel.h"
#include "TMemo.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void writeLine(const QString &line)
{
    const QByteArray bytes = PrintableText(line).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

}

int RunHeadlessServer()
{
    Application->Headless = true;
    Application->Initialize();

    TServerF *Server = nullptr;
    try {
        Application->CreateForm(Server);
    } catch (const Exception &e) {
        Application->ShowException(e);
        return 1;
    }
    QObject::connect(Server->LogTekst, &TMemo::LineAdded, Server, &writeLine);
    // Where to connect: once it is known and again when it changes.
    QObject::connect(Server->AdresaLabel, &TLabel::CaptionChanged, Server, &writeLine);

    // A closed standard output must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        std::perror("brelvana: socketpair");
        return 1;
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] { Application->Terminate(); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Releases the server window, which closes every connection.
    Application->Run();
    return 0;
}
