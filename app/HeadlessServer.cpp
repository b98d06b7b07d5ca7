#include "app/HeadlessServer.h"

#include "app/CommandLine.h"
#include "core/base/Exception.h"
#include "core/base/Fire.h"
#include "app/OpenLogFile.h"
#include "core/relay/Relay.h"
#include "core/log/StdoutLog.h"
#include "core/system/SystemdService.h"
#include "core/system/TerminationSignals.h"

#include <QCoreApplication>
#include <QObject>
#include <QScopeGuard>

#include <csignal>
#include <cstdio>

int RunHeadlessServer(const CommandLine &options)
{
    // A closed standard output must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    // Nor a file size limit (LimitFSIZE=): the history's and the log's
    // writes fail then, as on a full disk, and they wait for room.
    std::signal(SIGXFSZ, SIG_IGN);
    // The sinks outlive the relay: its last lines come as it closes.
    std::unique_ptr<LogFile> file;
    if (!OpenLogFile(options, file))
        return 1;
    StdoutLog output;
    // What a handler throws goes to standard error, which must not hold up
    // the relay either.
    StdoutLog errors(2);
    SetExceptionDisplay([&errors](const Exception &e) {
        errors.Write(QCoreApplication::applicationName() + QStringLiteral(": ") + e.Message);
    });
    const auto noDisplay = qScopeGuard([] { SetExceptionDisplay(nullptr); });
    Relay relay(options.Settings);
    QObject::connect(&relay, &Relay::Logged, &output, &StdoutLog::Write);
    // Where to connect: once it is known and again when it changes.
    QObject::connect(&relay, &Relay::AddressChanged, &output, &StdoutLog::Write);
    QObject::connect(&relay, &Relay::PageAddressChanged, &output, &StdoutLog::Write);
    if (file) {
        QObject::connect(&relay, &Relay::Logged, file.get(), &LogFile::Write);
        QObject::connect(&relay, &Relay::AddressChanged, file.get(), &LogFile::Write);
        QObject::connect(&relay, &Relay::PageAddressChanged, file.get(), &LogFile::Write);
    }
    SystemdService service;
    try {
        // Socket-activated, systemd's sockets take the place of --port.
        const QList<qintptr> given = SystemdService::ListenDescriptors();
        if (given.isEmpty()) {
            // A certificate that cannot be had ends it before anything
            // listens, as does a port the user named that cannot be had; a
            // default one is only logged.
            relay.Start(Endpoint::FromSettings(options.Settings));
        } else {
            // The unit's sockets have their addresses already.
            if (!options.Settings.Addresses.isEmpty())
                output.Write(QCoreApplication::translate("HeadlessServer", "--listen se ne primenjuje: systemd je "
                                                                           "predao utičnice (adrese su u "
                                                                           "ListenStream= jedinice .socket)."));
            // The unit's socket on the page's port is the page's, and those
            // on the TLS ports are TLS's.
            relay.Start(Endpoint::Adopted(options.Settings, given, &SystemdService::LocalPort));
        }
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     e.Message.toLocal8Bit().constData());
        return 1;
    }

    if (!OnTerminationSignal([] { QCoreApplication::quit(); })) {
        std::perror(qPrintable(QCoreApplication::applicationName() + QStringLiteral(": socketpair")));
        return 1;
    }
    const auto status = [](int count) {
        return QCoreApplication::translate("HeadlessServer", "Konekcija: %1", "systemd's status line").arg(count);
    };
    QObject::connect(&relay, &Relay::ConnectionsChanged, &service,
                     [&service, status](int count) { service.NotifyStatus(status(count)); });
    service.NotifyReady(status(relay.Connections()));
    QCoreApplication::exec();
    service.NotifyStopping();
    return 0;
}
