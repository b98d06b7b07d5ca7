#include "ChatRoster.h"

namespace {

bool After(QStringView line, QStringView prefix, QStringView &rest)
{
    if (!line.startsWith(prefix))
        return false;
    rest = line.mid(prefix.size());
    return true;
}

}

bool ChatRoster::ParseNumber(QStringView text, quint32 &number)
{
    if (text.isEmpty() || text.size() > 10 || (text.size() > 1 && text.front() == u'0'))
        return false;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + quint64(c.unicode() - u'0');
    }
    if (value > 0xffffffffu)
        return false;
    number = quint32(value);
    return true;
}

bool ChatRoster::SpeaksLines(const QString &firstRead)
{
    QStringView rest;
    if (!After(firstRead, u"konekcija: ", rest))
        return false;
    const qsizetype end = rest.indexOf(QStringLiteral("\r\n"));
    quint32 n = 0;
    return end > 0 && ParseNumber(rest.left(end), n);
}

QString ChatRoster::Take(const QString &line)
{
    QStringView rest;
    quint32 n = 0;
    if (After(line, u"konekcija: ", rest) && ParseNumber(rest, n)) {
        if (!ownKnown) {
            ownKnown = true;
            own = n;
        }
        if (!present.contains(n)) {
            present.append(n);
            Changed = true;
        }
        return line;
    }
    if (After(line, u"dekonekcija: ", rest) && ParseNumber(rest, n)) {
        // The number may come back for somebody else.
        names.remove(n);
        Changed = present.removeAll(n) > 0 || Changed;
        return line;
    }
    if (After(line, u"ime: ", rest)) {
        const qsizetype space = rest.indexOf(u' ');
        if (space > 0 && ParseNumber(rest.left(space), n) && space + 1 < rest.size()) {
            names.insert(n, rest.mid(space + 1).toString());
            Changed = true;
            if (ownKnown && n == own)
                OwnNameChanged = names.value(n);
        }
        return line;
    }
    if (After(line, u"prisutni: ", rest)) {
        QList<quint32> list;
        for (const QStringView number : rest.split(u' ', Qt::SkipEmptyParts))
            if (ParseNumber(number, n) && !list.contains(n))
                list.append(n);
        present = list;
        Changed = true;
        return line;
    }
    const qsizetype colon = line.indexOf(QStringLiteral(": "));
    if (colon > 0 && ParseNumber(QStringView(line).left(colon), n) && names.contains(n))
        return names.value(n) + line.mid(colon);
    return line;
}

void ChatRoster::Clear()
{
    Changed = Changed || !present.isEmpty();
    present.clear();
    names.clear();
    own = 0;
    ownKnown = false;
    OwnNameChanged.clear();
}

QStringList ChatRoster::Present() const
{
    QStringList out;
    for (const quint32 n : present)
        out.append(names.value(n, QString::number(n)));
    return out;
}
