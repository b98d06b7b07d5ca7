/*
 * Follows the server's lines to know who is present and under what name, and gives back each line
 * as it should be shown. Take tries one kind of line after another; the ordered list and the set
 * of numbers must change together, since the set answers the lookups for the list. Changed is
 * raised here but not lowered.
 */
#include "protocol/ChatRoster.h"

#include "protocol/ChatCommand.h"
#include "protocol/RelayLine.h"

bool ChatRoster::SpeaksLines(const QString &firstRead)
{
    // The first line must be whole and not empty: a missing End gives -1, and an End at the very
    // start gives 0.
    const qsizetype end = firstRead.indexOf(QLatin1StringView(RelayLine::End));
    quint32 n = 0;
    const QStringView first = QStringView(firstRead).left(end);
    // A server that asks for a passphrase says so before anything else.
    return end > 0 && (RelayLine::ParseConnected(first, n) || first == RelayLine::Error(ChatCommand::PassphraseNeeded()));
}

QString ChatRoster::Take(const QString &line)
{
    QStringView rest;
    quint32 n = 0;
    if (RelayLine::ParseConnected(line, n)) {
        // The first connected line after a Clear carries our own number; later ones are about
        // others.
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
    if (RelayLine::ParseDisconnected(line, n)) {
        // The number may come back for somebody else.
        names.remove(n);
        if (isPresent.remove(n)) {
            present.removeOne(n);
            Changed = true;
        }
        return line;
    }
    QStringView name;
    if (RelayLine::ParseNamed(line, n, name)) {
        // Someone present or already named can always be renamed; a number not yet seen gets a
        // name only while there is room, which keeps names bounded.
        if (!name.isEmpty() && (isPresent.contains(n) || names.contains(n) || names.size() < MaxPresent)) {
            // A longer name is cut, not ignored: the peer stays known by
            // what the server called it.
            const QStringView kept = FirstCharacters(name, NameLength);
            names.insert(n, kept.toString());
            Changed = true;
            if (ownKnown && n == own)
                OwnNameChanged = names.value(n);
            if (kept.size() < name.size()) {
                // Relies on name being the tail of line: what stands before it is kept, then the
                // cut name and an ellipsis follow.
                QString shown = line.left(line.size() - name.size());
                shown += kept;
                shown += QChar(0x2026);
                return shown;
            }
        }
        return line;
    }
    if (RelayLine::ParsePresent(line, rest)) {
        // Built aside and then swapped in, as this line replaces the whole list; repeats are
        // dropped, so "3 5 3" gives 3, 5.
        QList<quint32> list;
        QSet<quint32> seen;
        // One pass, and no further than the list can take.
        for (qsizetype i = 0; i < rest.size() && list.size() < MaxPresent;) {
            qsizetype end = rest.indexOf(u' ', i);
            if (end < 0)
                end = rest.size();
            if (RelayLine::ParseNumber(rest.mid(i, end - i), n) && !seen.contains(n)) {
                list.append(n);
                seen.insert(n);
            }
            i = end + 1;
        }
        present = std::move(list);
        // Has to come before the names are filtered, as the filter looks in isPresent.
        isPresent = std::move(seen);
        // Names of those who are not here are not kept.
        names.removeIf([this](QHash<quint32, QString>::iterator entry) { return !isPresent.contains(entry.key()); });
        Changed = true;
        return line;
    }
    quint32 to = 0;
    if (RelayLine::ParsePrivate(line, n, to, rest)) {
        // If 3 is named Ana and 5 has no name, this starts with "Ana → 5".
        QString shown = NameOf(n) + QStringLiteral(" → ") + NameOf(to) + RelayLine::Separator;
        shown += rest;
        return shown;
    }
    if (RelayLine::ParseText(line, n, rest) && names.contains(n)) {
        QString shown = names.value(n) + RelayLine::Separator;
        shown += rest;
        return shown;
    }
    return line;
}

QStringView ChatRoster::FirstCharacters(QStringView text, qsizetype count)
{
    qsizetype end = 0;
    // Counts characters, not UTF-16 units, so a surrogate pair is never split: an emoji and "ab"
    // cut to 2 end at unit 3. A lone surrogate counts as one.
    for (qsizetype taken = 0; taken < count && end < text.size(); ++taken)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
    return text.left(end);
}

void ChatRoster::Clear()
{
    // Read before the list is emptied, or it would never report that people were there.
    Changed = Changed || !present.isEmpty();
    present.clear();
    isPresent.clear();
    names.clear();
    own = 0;
    ownKnown = false;
    OwnNameChanged.clear();
}

QString ChatRoster::NameOf(quint32 number) const
{
    return names.value(number, QString::number(number));
}

QStringList ChatRoster::Present() const
{
    QStringList out;
    for (const quint32 n : present)
        out.append(NameOf(n));
    return out;
}
