#include "CodePage.h"
#include "CommandLine.h"
#include "Exception.h"
#include "HeadlessServer.h"
#include "TlsIdentity.h"

#include <QCoreApplication>

#include <cstdio>

// brelvana-relay: the relay alone, with no window and no display library.
int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine options = CommandLine::Parse(arguments, CommandLine::Program::Relay);
    if (options.Exit) {
        std::fputs(options.Output.toLocal8Bit().constData(), options.ExitCode == 0 ? stdout : stderr);
        return options.ExitCode;
    }
    // The one encoding of the client and of the old format, and the code
    // page of connections that do not speak UTF-8.
    if (!options.Encoding.isEmpty())
        CodePage::Select(options.Encoding);
    // Qt's own event loop rather than GLib's: the daemon needs nothing of
    // GLib's, and without it idles in a quarter MiB less.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(options.Name);
    if (options.Fingerprint) {
        const TlsOptions &tls = options.Settings.Tls;
        try {
            const TlsIdentity identity = tls.CertPath.isEmpty() ? TlsIdentity::OwnIn(TlsIdentity::DefaultFolder())
                                                                : TlsIdentity::FromFiles(tls.CertPath, tls.KeyPath);
            std::fputs(qPrintable(identity.Fingerprint() + u'\n'), stdout);
            return 0;
        } catch (const Exception &e) {
            std::fprintf(stderr, "%s: TLS: %s\n", qPrintable(options.Name), e.Message.toLocal8Bit().constData());
            return 1;
        }
    }
    return RunHeadlessServer(options);
}
