#pragma once

#include <QMetaType>
#include <QString>

// One relayed line as the history keeps it.
struct KeptLine
{
    // Grows by one per kept line and never repeats, across restarts too.
    qint64 Number = 0;
    // The relay's clock, ms since the epoch, UTC.
    qint64 TimeMs = 0;
    // The sender's connection number.
    quint32 Sender = 0;
    // The sender's name at the time; may be empty.
    QString Name;
    // The text; for a rename, the new name.
    QString Text;
    bool Rename = false;
};

Q_DECLARE_METATYPE(KeptLine)
