#pragma once

#include <QObject>

#include <functional>

// Runs a function once on the next pass of the message loop, however often
// it is asked for before then: work that piles up within one pass (reads,
// accepts, lines to show, bytes to write) is done in one go, and other
// sources get their turn first. It lives as a member of its context; the
// queued call dies with the context.
class NextPass
{
public:
    NextPass(QObject *context, std::function<void()> run) : context(context), run(std::move(run)) {}
    NextPass(const NextPass &) = delete;
    NextPass &operator=(const NextPass &) = delete;

    void Ask()
    {
        if (asked)
            return;
        asked = true;
        QMetaObject::invokeMethod(context, [this, ask = ++asks] {
            // A cancelled ask, or an older one than the one waiting now.
            if (!asked || ask != asks)
                return;
            asked = false;
            run();
        }, Qt::QueuedConnection);
    }
    bool Asked() const { return asked; }
    // The run asked for does not come (it may be asked for again).
    void Cancel() { asked = false; }

private:
    QObject *const context;
    const std::function<void()> run;
    bool asked = false;
    quint64 asks = 0;
};
