#pragma once

#include "core/base/Events.h"

#include <QTimer>

// Ticks every Interval milliseconds while Enabled; both are on from creation.
class TTimer : public QObject
{
    Q_OBJECT

public:
    explicit TTimer(QObject *parent);

    void SetInterval(int milliseconds);
    int Interval() const { return timer.interval(); }
    void SetEnabled(bool enabled);
    bool Enabled() const { return timer.isActive(); }

    TNotifyEvent OnTimer;

private:
    QTimer timer;
};
