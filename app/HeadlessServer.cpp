#include "HeadlessServer.h"

#include "CommandLine.h"
#include "Exception.h"
#include "PrintableText.h"
#include "Relay.h"
#include "SystemdService.h"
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

int RunHeadlessServer(const CommandLine &options)
{
    Relay relay;
    QObject::connect(&relay, &Relay::Logged, &relay, &writeLine);
    // Where to connect: once it is known and again when it changes.
    QObject::connect(&relay, &Relay::AddressChanged, &relay, &writeLine);
    SystemdService service;
    try {
        // Socket-activated, systemd's sockets take the place of --port.
        const QList<qintptr> given = SystemdService::ListenDescriptors();
        if (given.isEmpty())
            relay.Listen(options.Port);
        else
            relay.Adopt(given);
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     e.Message.toLocal8Bit().constData());
        return 1;
    }

    // A closed standard output must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    if (!OnTerminationSignal([] { QCoreApplication::quit(); })) {
        std::perror("brelvana: socketpair");
        return 1;
    }
    const auto status = [](int count) { return QStringLiteral("Konekcija: %1").arg(count); };
    QObject::connect(&relay, &Relay::ConnectionsChanged, &service,
                     [&service, status](int count) { service.NotifyStatus(status(count)); });
    service.NotifyReady(status(relay.Connections()));
    QCoreApplication::exec();
    service.NotifyStopping();
    flushOutput();
    return 0;
}
