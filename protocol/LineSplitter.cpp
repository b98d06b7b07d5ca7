#include "LineSplitter.h"

#include <utility>

QStringList LineSplitter::Split(const QString &text, bool readEndsLine)
{
    QStringList lines;
    qsizetype start = 0;
    if (!text.isEmpty() && std::exchange(cutByRead, false) && (text.front() == u'\n' || text.front() == u'\r')) {
        afterCr = text.front() == u'\r';
        start = 1;
    }
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' && afterCr) {
            afterCr = false;
            start = i + 1;
            continue;
        }
        afterCr = c == u'\r';
        if (c != u'\n' && c != u'\r')
            continue;
        // The end of a line already given out cut gives nothing more.
        if (!std::exchange(overLimit, false))
            lines.append(capped(partial + text.mid(start, i - start)));
        partial.clear();
        start = i + 1;
    }
    if (!overLimit)
        partial += QStringView(text).mid(start);
    if (readEndsLine && !partial.isEmpty()) {
        lines.append(capped(Finish()));
        cutByRead = true;
    } else if (limit > 0 && partial.size() > limit) {
        // Out now, cut; the rest of it is dropped as it comes.
        lines.append(capped(Finish()));
        overLimit = true;
    }
    return lines;
}

QString LineSplitter::capped(QString line) const
{
    if (limit <= 0 || line.size() <= limit)
        return line;
    // Never half of a surrogate pair.
    line.truncate(line.at(limit - 1).isHighSurrogate() ? limit - 1 : limit);
    line += QChar(0x2026);
    return line;
}

QString LineSplitter::Finish()
{
    QString rest;
    rest.swap(partial);
    return rest;
}
