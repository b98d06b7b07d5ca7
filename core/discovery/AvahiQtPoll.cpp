/*
 * Gives Avahi a table of plain functions that forward to two QObject types: a watch wraps the
 * socket notifiers of one descriptor, a timeout wraps a single-shot timer. Avahi creates, updates
 * and frees them through the table, and Qt's event loop calls back into Avahi when one fires.
 * Freeing marks the object and silences it at once; the deletion itself waits for the event loop,
 * so a callback may free the very object that is calling it.
 */
#include "core/discovery/AvahiQtPoll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <climits>

// Avahi's opaque handles, defined here. Avahi may free a watch or a timeout
// from inside its own callback: the object then only goes quiet and is
// deleted later by the event loop.
struct AvahiWatch : QObject
{
    AvahiWatch(QObject *parent, int fd, AvahiWatchCallback callback, void *userdata)
        : QObject(parent), fd(fd), callback(callback), userdata(userdata)
    {
    }

    // D-Bus watches one descriptor for reading and for writing with two
    // watches, and Qt allows one enabled notifier per descriptor and kind:
    // a notifier exists only for the kinds this watch was asked for.
    void update(AvahiWatchEvent events)
    {
        // Once freed is set both kinds are switched off, whatever events asks for.
        enable(read, QSocketNotifier::Read, AVAHI_WATCH_IN, !freed && (events & AVAHI_WATCH_IN));
        enable(write, QSocketNotifier::Write, AVAHI_WATCH_OUT, !freed && (events & AVAHI_WATCH_OUT));
    }

    void enable(QSocketNotifier *&notifier, QSocketNotifier::Type type, AvahiWatchEvent event, bool on)
    {
        if (!notifier) {
            // A kind that was not asked for gets no notifier, so it cannot clash with that of
            // another watch on the same descriptor.
            if (!on)
                return;
            notifier = new QSocketNotifier(fd, type, this);
            connect(notifier, &QSocketNotifier::activated, this, [this, event] { dispatch(event); });
        }
        notifier->setEnabled(on);
    }

    void dispatch(AvahiWatchEvent event)
    {
        if (freed)
            return;
        // Set for the length of the callback only, where Avahi may ask for it through
        // watchGetEvents; outside it reads 0.
        happened = event;
        callback(this, fd, event, userdata);
        // Still valid if the callback freed this watch, as free() leaves the deletion to the event
        // loop.
        happened = AvahiWatchEvent(0);
    }

    void free()
    {
        // Comes before update(), which reads it to disable the notifiers.
        freed = true;
        update(AvahiWatchEvent(0));
        deleteLater();
    }

    const int fd;
    const AvahiWatchCallback callback;
    void *const userdata;
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    bool freed = false;
};

struct AvahiTimeout : QObject
{
    AvahiTimeout(QObject *parent, AvahiTimeoutCallback callback, void *userdata)
        : QObject(parent), callback(callback), userdata(userdata), timer(new QTimer(this))
    {
        timer->setSingleShot(true);
        // Qt's default coarse timer may be off by 5 percent, and so fire early.
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this] {
            if (!freed)
                this->callback(this, this->userdata);
        });
    }

    // Avahi gives an absolute time on the wall clock.
    void update(const struct timeval *tv)
    {
        // Stopped first, so a null time leaves the timeout disabled.
        timer->stop();
        if (!tv || freed)
            return;
        struct timeval now;
        gettimeofday(&now, nullptr);
        // The microsecond part may be negative: from 10.9995 s to 11.001 s it is 1000000 - 998500
        // = 1500 us.
        const qint64 us = qint64(tv->tv_sec - now.tv_sec) * 1000000 + (tv->tv_usec - now.tv_usec);
        // Rounded up, 1500 us to 2 ms, so that it does not fire before its time; a time already
        // past fires on the next pass.
        const qint64 ms = us <= 0 ? 0 : (us + 999) / 1000;
        timer->start(int(qMin<qint64>(ms, INT_MAX)));
    }

    void free()
    {
        freed = true;
        timer->stop();
        deleteLater();
    }

    const AvahiTimeoutCallback callback;
    void *const userdata;
    QTimer *const timer;
    bool freed = false;
};

namespace {

AvahiQtPoll *owner(const AvahiPoll *api)
{
    // The constructor put the poll object here; new watches and timeouts become its children.
    return static_cast<AvahiQtPoll *>(api->userdata);
}

AvahiWatch *watchNew(const AvahiPoll *api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void *userdata)
{
    auto *watch = new AvahiWatch(owner(api), fd, callback, userdata);
    watch->update(events);
    return watch;
}

void watchUpdate(AvahiWatch *watch, AvahiWatchEvent events)
{
    watch->update(events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch *watch)
{
    return watch->happened;
}

void watchFree(AvahiWatch *watch)
{
    watch->free();
}

AvahiTimeout *timeoutNew(const AvahiPoll *api, const struct timeval *tv, AvahiTimeoutCallback callback,
                         void *userdata)
{
    auto *timeout = new AvahiTimeout(owner(api), callback, userdata);
    timeout->update(tv);
    return timeout;
}

void timeoutUpdate(AvahiTimeout *timeout, const struct timeval *tv)
{
    timeout->update(tv);
}

void timeoutFree(AvahiTimeout *timeout)
{
    timeout->free();
}

}

AvahiQtPoll::AvahiQtPoll(QObject *parent)
    : QObject(parent)
{
    api.userdata = this;
    api.watch_new = &watchNew;
    api.watch_update = &watchUpdate;
    api.watch_get_events = &watchGetEvents;
    api.watch_free = &watchFree;
    api.timeout_new = &timeoutNew;
    api.timeout_update = &timeoutUpdate;
    api.timeout_free = &timeoutFree;
}
