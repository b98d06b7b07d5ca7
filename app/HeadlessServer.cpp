#include "HeadlessServer.h"

#include "PrintableText.h"
#include "ServerForma.h"
#include "TApplication.h"
#include "TLabel.h"
#include "TMemo.h"
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <csignal>
#include <cstdio>

namespace {

// The lines of one pass of the message loop go out together, flushed at
// the start of the next pass: one write however busy the relay is.
QByteArray output;
bool outputQueued = false;

void flushOutput()
{
    outputQueued = false;
    if (output.isEmpty())
        return;
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fflush(stdout);
    output.clear();
}

void writeLine(const QString &line)
{
    output += PrintableText(line).toUtf8();
    output += '\n';
    if (!outputQueued) {
        outputQueued = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), &flushOutput, Qt::QueuedConnection);
    }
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
    flushOutput();
    return 0;
}
