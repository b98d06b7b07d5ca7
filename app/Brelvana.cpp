#include "BrelvanaForma.h"
#include "CommandLine.h"
#include "HeadlessServer.h"
#include "TApplication.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine options = CommandLine::Parse(arguments);
    if (options.Exit) {
        std::fputs(options.Output.toLocal8Bit().constData(), options.ExitCode == 0 ? stdout : stderr);
        return options.ExitCode;
    }

    // The headless server needs no display at all.
    if (options.Headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (options.Headless)
        return RunHeadlessServer();

    try {
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        Application->CreateForm(BrelvanaForma);
        Application->Run();
    } catch (const Exception &e) {
        Application->ShowException(e);
    } catch (...) {
        Application->ShowException(Exception(QString()));
    }
    return 0;
}
