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
        if (present.size() < MaxPresent && !isPresent.contains(n)) {
            present.append(n);
            isPresent.insert(n);
            Changed = true;
        }
        return line;
    }
    if (After(line, u"dekonekcija: ", rest) && ParseNumber(rest, n)) {
        // The number may come back for somebody else.
        names.remove(n);
        if (isPresent.remove(n)) {
            present.removeOne(n);
            Changed = true;
        }
        return line;
    }
    if (After(line, u"ime: ", rest)) {
        const qsizetype space = rest.indexOf(u' ');
        if (space > 0 && ParseNumber(rest.left(space), n) && space + 1 < rest.size()
            && (isPresent.contains(n) || names.contains(n) || names.size() < MaxPresent)) {
            // A longer name is cut, not ignored: the peer stays known by
            // what the server called it.
            const QStringView name = rest.mid(space + 1);
            const QStringView kept = FirstCharacters(name, NameLength);
            names.insert(n, kept.toString());
            Changed = true;
            if (ownKnown && n == own)
                OwnNameChanged = names.value(n);
            if (kept.size() < name.size()) {
                QString shown = line.left(line.size() - name.size());
                shown += kept;
                shown += QChar(0x2026);
                return shown;
            }
        }
        return line;
    }
    if (After(line, u"prisutni: ", rest)) {
        QList<quint32> list;
        QSet<quint32> seen;
        // One pass, and no further than the list can take.
        for (qsizetype i = 0; i < rest.size() && list.size() < MaxPresent;) {
            qsizetype end = rest.indexOf(u' ', i);
            if (end < 0)
                end = rest.size();
            if (ParseNumber(rest.mid(i, end - i), n) && !seen.contains(n)) {
                list.append(n);
                seen.insert(n);
            }
            i = end + 1;
        }
        present = std::move(list);
        isPresent = std::move(seen);
        // Names of those who are not here are not kept.
        names.removeIf([this](QHash<quint32, QString>::iterator entry) { return !isPresent.contains(entry.key()); });
        Changed = true;
        return line;
    }
    const qsizetype colon = line.indexOf(QStringLiteral(": "));
    if (colon > 0 && ParseNumber(QStringView(line).left(colon), n) && names.contains(n))
        return names.value(n) + line.mid(colon);
    return line;
}

QStringView ChatRoster::FirstCharacters(QStringView text, qsizetype count)
{
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count && end < text.size(); ++taken)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
    return text.left(end);
}

void ChatRoster::Clear()
{
    Changed = Changed || !present.isEmpty();
    present.clear();
    isPresent.clear();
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
