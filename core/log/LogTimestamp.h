#pragma once

#include <QDateTime>
#include <QString>

// The time as a log line starts: ISO 8601 to the second, local time with
// its offset from UTC, e.g. 2026-12-22T06:17:11+01:00.
QString LogTimestamp(const QDateTime &time);
