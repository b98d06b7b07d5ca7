#include "HeadlessServer.h"

#include "PrintableText.h"
#include "ServerForma.h"
#include "TApplication.h"
#include "TLabel.h"
#include "TMemo.h"
#include "TerminationSignals.h"

#include <QObject>

#include <csignal>
#include <cstdio>

namespace {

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
    if (!OnTerminationSignal([] { Application->Terminate(); })) {
        std::perror("brelvana: socketpair");
        return 1;
    }

    // Releases the server window, which closes every connection.
    Application->Run();
    return 0;
}
