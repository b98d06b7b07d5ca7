/*
 * Reports exceptions through one replaceable display, or on stderr while none is set.
 */
#include "Fire.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

TExceptionDisplay &display()
{
    // Built on first use, so it is ready even during static initialisation.
    static TExceptionDisplay d;
    return d;
}

}

// An empty d brings back the stderr output.
void SetExceptionDisplay(TExceptionDisplay d)
{
    display() = std::move(d);
}

void ShowHandlerException(const Exception &e)
{
    if (display()) {
        display()(e);
        return;
    }
    const QString name = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("brelvana")
                                                                         : QCoreApplication::applicationName();
    std::fprintf(stderr, "%s: %s\n", name.toLocal8Bit().constData(), e.Message.toLocal8Bit().constData());
    std::fflush(stderr);
}
