#include "LineSplitter.h"

#include <utility>

bool LineSplitter::endsLine(QChar c) const
{
    const char16_t u = c.unicode();
    if (u > u'\r')
        return (u == QChar::LineSeparator || u == QChar::ParagraphSeparator) && ends == Ends::All;
    return u == u'\n' || u == u'\r';
}

QStringList LineSplitter::Split(const QString &text, bool readEndsLine)
{
    QStringList lines;
    qsizetype start = 0;
    if (!text.isEmpty() && std::exchange(cutByRead, false) && endsLine(text.front())) {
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
        if (!endsLine(c))
            continue;
        lines.append(partial + text.mid(start, i - start));
        partial.clear();
        start = i + 1;
    }
    partial += QStringView(text).mid(start);
    if (readEndsLine && !partial.isEmpty()) {
        lines.append(Finish());
        cutByRead = true;
    }
    return lines;
}

QString LineSplitter::Finish()
{
    QString rest;
    rest.swap(partial);
    return rest;
}
