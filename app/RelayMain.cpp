#include "protocol/CodePage.h"
#include "app/CommandLine.h"
#include "core/base/Exception.h"
#include "app/HeadlessServer.h"
#include "app/PassphraseFile.h"
#include "core/base/Translation.h"
#include "core/tls/TlsIdentity.h"

#include <QCoreApplication>

#include <cstdio>

// brelvana-relay: the relay alone, with no window and no display library.
int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    CommandLine options = CommandLine::Parse(arguments, CommandLine::Program::Relay);
    if (options.Exit) {
        // Told in the user's language, which needs an application object.
        QCoreApplication app(argc, argv);
        Translation::Install();
        const CommandLine told = CommandLine::Parse(arguments, CommandLine::Program::Relay);
        std::fputs(told.Output.toLocal8Bit().constData(), told.ExitCode == 0 ? stdout : stderr);
        return told.ExitCode;
    }
    // Qt's own event loop rather than GLib's: the daemon needs nothing of
    // GLib's, and without it idles in a quarter MiB less.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(options.Name);
    // Under systemd there is usually no LANG: Serbian.
    Translation::Install();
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
    if (!ReadPassphraseFile(options))
        return 1;
    return RunHeadlessServer(options);
}
