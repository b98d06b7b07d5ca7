#include "core/log/LogTimestamp.h"

#include <cstdlib>

QString LogTimestamp(const QDateTime &time)
{
    // Qt's ISO form leaves the offset out for local time; a log read after a
    // daylight-saving change or on another machine needs it.
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + (offset < 0 ? u'-' : u'+')
        + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0'));
}
