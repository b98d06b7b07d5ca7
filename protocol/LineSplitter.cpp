#include "protocol/LineSplitter.h"

#include <algorithm>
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
        // That ends a line cut at the longest, too.
        inCut = dropping = false;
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
    for (;;) {
        const qsizetype size = buffer.size();
        // A line end right after a line cut at the longest only ends it.
        if (skipEnd && offset < size) {
            skipEnd = false;
            if (endsLine(buffer.at(offset))) {
                afterCr = buffer.at(offset) == u'\r';
                ++offset;
                inCut = dropping = false;
                continue;
            }
        }
        if (afterCr && offset < size) {
            afterCr = false;
            if (buffer.at(offset) == u'\n')
                ++offset;
        }
        qsizetype i = offset;
        while (i < size && !endsLine(buffer.at(i)))
            ++i;
        if (i < size) {
            const qsizetype from = offset;
            if (!dropping && longestWait > 0 && !overLimit && partial.size() + (i - from) > longestWait) {
                line = takeLongest();
                skipEnd = true;
                return true;
            }
            afterCr = buffer.at(i) == u'\r';
            offset = i + 1;
            // The end of a line already given out cut gives nothing more,
            // nor that of one whose rest is dropped.
            const bool cutBefore = std::exchange(overLimit, false);
            if (std::exchange(dropping, false) || cutBefore) {
                partial.clear();
                inCut = false;
                continue;
            }
            if (partial.isEmpty())
                return ended(line, capped(buffer.mid(from, i - from)));
            partial += QStringView(buffer).mid(from, i - from);
            return ended(line, capped(Finish()));
        }
        if (offset < size && !overLimit && !dropping && longestWait > 0
            && partial.size() + (size - offset) >= longestWait) {
            // Out whole at the longest; the rest starts the next line.
            line = takeLongest();
            if (offset < size)
                skipEnd = true;
            else
                cutByRead = true;
            return true;
        }
        if (offset < size && !overLimit && !dropping)
            partial += QStringView(buffer).mid(offset);
        buffer = QString();
        offset = 0;
        if (dropping) {
            // Where reads end lines, this one ends what is dropped.
            if (std::exchange(readEnds, false) && !commandsOutlastReads) {
                dropping = inCut = false;
                cutByRead = true;
            }
            return false;
        }
        const bool forced = std::exchange(forceEnd, false);
        if (std::exchange(readEnds, false) && !partial.isEmpty()
            && (forced || !commandsOutlastReads || !partial.startsWith(u'/'))) {
            cutByRead = true;
            return ended(line, capped(Finish()));
        }
        if (limit > 0 && partial.size() > limit) {
            // Out now, cut; the rest of it is dropped as it comes.
            overLimit = true;
            return ended(line, capped(Finish()));
        }
        return false;
    }
}

bool LineSplitter::ended(QString &line, QString text)
{
    line = std::move(text);
    last = Piece{false, inCut};
    inCut = false;
    return true;
}

void LineSplitter::DropRest()
{
    if (last.Cut && inCut)
        dropping = true;
}

QString LineSplitter::capped(QString line) const
{
    // The ellipsis comes on top of the limit: with 4, "abcdef" becomes "abcd…".
    if (limit <= 0 || line.size() <= limit)
        return line;
    // Never half of a surrogate pair.
    line.truncate(line.at(limit - 1).isHighSurrogate() ? limit - 1 : limit);
    line += QChar(0x2026);
    return line;
}

QString LineSplitter::takeLongest()
{
    // Nothing more when the longest was made shorter under a waiting line.
    qsizetype take = std::max<qsizetype>(0, longestWait - partial.size());
    // Never half of a surrogate pair.
    if (take > 1 && buffer.at(offset + take - 1).isHighSurrogate())
        --take;
    partial += QStringView(buffer).mid(offset, take);
    offset += take;
    last = Piece{true, inCut};
    inCut = true;
    return Finish();
}

bool LineSplitter::EndPartial()
{
    if (offset < buffer.size())
        return false;
    if (dropping) {
        dropping = inCut = false;
        cutByRead = true;
        return false;
    }
    if (partial.isEmpty())
        return false;
    readEnds = forceEnd = true;
    return true;
}

QString LineSplitter::Finish()
{
    QString rest;
    rest.swap(partial);
    return rest;
}
