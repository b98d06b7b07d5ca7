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
    Feed(text, readEndsLine);
    QStringList lines;
    QString line;
    while (Next(line))
        lines.append(std::move(line));
    return lines;
}

void LineSplitter::Feed(const QString &text, bool readEndsLine)
{
    qsizetype start = 0;
    if (!text.isEmpty() && std::exchange(cutByRead, false) && endsLine(text.front())) {
        afterCr = text.front() == u'\r';
        start = 1;
    }
    if (offset < buffer.size()) {
        buffer = buffer.mid(offset) + text.mid(start);
    } else {
        buffer = start == 0 ? text : text.mid(start);
    }
    offset = 0;
    readEnds = readEndsLine;
}

bool LineSplitter::Next(QString &line)
{
    const qsizetype size = buffer.size();
    if (afterCr && offset < size) {
        afterCr = false;
        if (buffer.at(offset) == u'\n')
            ++offset;
    }
    qsizetype i = offset;
    while (i < size && !endsLine(buffer.at(i)))
        ++i;
    if (i < size) {
        if (partial.isEmpty()) {
            line = buffer.mid(offset, i - offset);
        } else {
            partial += QStringView(buffer).mid(offset, i - offset);
            line = Finish();
        }
        afterCr = buffer.at(i) == u'\r';
        offset = i + 1;
        return true;
    }
    if (offset < size)
        partial += QStringView(buffer).mid(offset);
    buffer = QString();
    offset = 0;
    if (std::exchange(readEnds, false) && !partial.isEmpty()) {
        line = Finish();
        cutByRead = true;
        return true;
    }
    return false;
}

QString LineSplitter::Finish()
{
    QString rest;
    rest.swap(partial);
    return rest;
}
