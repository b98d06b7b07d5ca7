#include "DroppedLinesNote.h"

QString DroppedLinesNote(qint64 count)
{
    // Serbian agrees the words with the number's last digits.
    const qint64 ones = count % 10;
    const qint64 tens = count % 100;
    if (ones == 1 && tens != 11)
        return QStringLiteral("(izostavljen %1 red dnevnika)").arg(count);
    if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
        return QStringLiteral("(izostavljena %1 reda dnevnika)").arg(count);
    return QStringLiteral("(izostavljeno %1 redova dnevnika)").arg(count);
}
