#include "app/BrelvanaForma.h"
#include "client/ClientForma.h"
#include "protocol/CodePage.h"
#include "app/CommandLine.h"
#include "app/HeadlessServer.h"
#include "app/OpenLogFile.h"
#include "app/PassphraseFile.h"
#include "core/relay/Relay.h"
#include "server/ServerForma.h"
#include "toolkit/TApplication.h"
#include "toolkit/TMemo.h"
#include "core/system/TerminationSignals.h"
#include "core/base/Translation.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

#include <cstdio>

#include <xcb/xcb.h>

namespace {

// Qt aborts when it finds no display, or one it cannot open; say so first,
// and what serves without one. Empty when there is one, else why not.
QString WhyNoDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return QString();
    if (platform.isEmpty() && qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return QString();
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QCoreApplication::translate("Brelvana", "nema ekrana (promenljive DISPLAY i WAYLAND_DISPLAY nisu "
                                                       "postavljene)");
    // The same connection Qt would make, and the same answer it would get.
    int screen = 0;
    xcb_connection_t *x = xcb_connect(display.constData(), &screen);
    const bool opened = xcb_connection_has_error(x) == 0;
    xcb_disconnect(x);
    if (opened)
        return QString();
    return QCoreApplication::translate("Brelvana", "ekran „%1“ ne može da se otvori (DISPLAY=%1)")
        .arg(QString::fromLocal8Bit(display));
}

}

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    CommandLine options = CommandLine::Parse(arguments);
    if (options.Exit) {
        // Told in the user's language, which needs an application object.
        QCoreApplication app(argc, argv);
        Translation::Install();
        const CommandLine told = CommandLine::Parse(arguments);
        std::fputs(told.Output.toLocal8Bit().constData(), told.ExitCode == 0 ? stdout : stderr);
        return told.ExitCode;
    }

    // The headless server needs no display at all.
    if (options.Headless) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(options.Name);
        Translation::Install();
        if (!ReadPassphraseFile(options))
            return 1;
        return RunHeadlessServer(options);
    }
    if (!WhyNoDisplay().isEmpty()) {
        QCoreApplication app(argc, argv);
        Translation::Install();
        const QString message = QCoreApplication::translate("Brelvana", "%1: %2. Server bez prozora pokreće "
                                                                        "„%1 --headless“ ili „brelvana-relay“.\n")
                                    .arg(options.Name, WhyNoDisplay());
        std::fputs(message.toLocal8Bit().constData(), stderr);
        return 1;
    }
    QApplication app(argc, argv);
    // The windows', the log's and Qt's own texts, in the user's language.
    Translation::Install();
    if (!ReadPassphraseFile(options))
        return 1;
    std::unique_ptr<LogFile> log;
    if (!OpenLogFile(options, log))
        return 1;

    // The desktop entry, and so the icon a desktop shows for the windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.brelvana.Brelvana"));
    try {
        // Every size the build compiled in; each file tells its own size.
        QIcon Icon;
        const QFileInfoList sizes = QDir(QStringLiteral(":/icons")).entryInfoList(QDir::Files);
        for (const QFileInfo &file : sizes)
            Icon.addFile(file.filePath());
        Application->Icon = Icon;
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        if (options.Server) {
            // The server window is the main window: closing it ends the program.
            TServerF *Server = nullptr;
            Application->CreateForm(Server, options.Settings);
            if (log) {
                QObject::connect(Server->ChatRelay, &Relay::Logged, log.get(), &LogFile::Write);
                QObject::connect(Server->ChatRelay, &Relay::AddressChanged, log.get(), &LogFile::Write);
                QObject::connect(Server->ChatRelay, &Relay::PageAddressChanged, log.get(), &LogFile::Write);
            }
            OnTerminationSignal([Server] { Server->Close(); });
        } else if (options.Client) {
            // The desktop entry's "Client" action: the client window alone.
            TClientF *Client = nullptr;
            Application->CreateForm(Client, options.Settings.Port, options.Settings.Tls.Port, options.Encoding);
            OnTerminationSignal([Client] { Client->Close(); });
        } else {
            Application->CreateForm(BrelvanaForma, options.Settings, options.Encoding);
            // SIGTERM or Ctrl+C close the chooser as the user would, even with
            // a role window open: the program ends cleanly with exit code 0.
            OnTerminationSignal([] { BrelvanaForma->Close(); });
        }
        Application->Run();
    } catch (const Exception &e) {
        Application->ShowException(e);
        return options.Server ? 1 : 0;
    } catch (...) {
        Application->ShowException(Exception(QString()));
        return options.Server ? 1 : 0;
    }
    return 0;
}
