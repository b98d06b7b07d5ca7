#pragma once

#include <avahi-common/watch.h>

#include <QObject>

// Avahi's main-loop interface on Qt's event loop: descriptors through
// QSocketNotifier, timeouts through QTimer, so Avahi needs no thread of its
// own. Watches and timeouts are children of this object; it must outlive
// the Avahi client that uses it.
class AvahiQtPoll : public QObject
{
    Q_OBJECT

public:
    explicit AvahiQtPoll(QObject *parent = nullptr);

    const AvahiPoll *Api() const { return &api; }

private:
    AvahiPoll api{};
};
