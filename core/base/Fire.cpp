/*
 * Shows exceptions through the installed display, or on standard error when none is set.
 * Allocation failures are only tallied as they occur; the tally is reported just ahead of the next
 * exception shown.
 */
#include "core/base/Fire.h"

#include <QCoreApplication>

#include <cstdio>
#include <utility>

namespace {

TExceptionDisplay &display()
{
    static TExceptionDisplay d;
    return d;
}

}

void SetExceptionDisplay(TExceptionDisplay d)
{
    display() = std::move(d);
}

namespace {
qint64 allocationFailures = 0;
}

void NoteAllocationFailure()
{
    ++allocationFailures;
}

void ShowHandlerException(const Exception &e)
{
    if (allocationFailures > 0) {
        // Zeroed first, so the nested call finds no count and shows this message without recursing
        // further.
        const qint64 failures = std::exchange(allocationFailures, 0);
        try {
            const QString message = QCoreApplication::translate("Fire", "Nedostajalo je memorije (%1 puta).");
            ShowHandlerException(Exception(message.arg(failures)));
        } catch (const std::bad_alloc &) {
            // Still no memory: the count goes back for a later try, and e is shown regardless.
            allocationFailures += failures;
        }
    }
    if (display()) {
        display()(e);
        return;
    }
    const QString name = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("brelvana")
                                                                         : QCoreApplication::applicationName();
    std::fprintf(stderr, "%s: %s\n", name.toLocal8Bit().constData(), e.Message.toLocal8Bit().constData());
    std::fflush(stderr);
}
