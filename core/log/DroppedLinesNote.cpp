#include "core/log/DroppedLinesNote.h"

#include <QCoreApplication>

#include <climits>

QString DroppedLinesNote(qint64 count)
{
    // Serbian agrees the words with the number's last digits; a translation
    // picks its own form by the number.
    const int n = int(std::min<qint64>(count, INT_MAX));
    const qint64 ones = count % 10;
    const qint64 tens = count % 100;
    if (ones == 1 && tens != 11)
        return QCoreApplication::translate("DroppedLinesNote", "(izostavljen %1 red dnevnika)", nullptr, n)
            .arg(count);
    if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
        return QCoreApplication::translate("DroppedLinesNote", "(izostavljena %1 reda dnevnika)", nullptr, n)
            .arg(count);
    return QCoreApplication::translate("DroppedLinesNote", "(izostavljeno %1 redova dnevnika)", nullptr, n)
        .arg(count);
}
