/*
 * Builds the lines of a kept conversation and parses them back. Builders and parsers share the
 * constants below, so a change to one of these changes both sides at once. The parsers pass
 * message numbers through Number and give nullopt for a line of another shape, while ParseCatchUp
 * tells "not the command" apart from "a bad number".
 */
#include "protocol/HistoryLine.h"

#include "protocol/RelayLine.h"

#include <QDateTime>

namespace {

const QString KeptPrefix = HistoryLine::KeptWord.toString() + RelayLine::Separator + u'#';
const QString EndPrefix = HistoryLine::EndWord.toString() + RelayLine::Separator;
const QString Command = HistoryLine::CatchUpCommand.toString();

// A message number: digits only, no sign, fits in 63 bits.
std::optional<qint64> Number(QStringView digits)
{
    // Eighteen digits are at most 999999999999999999, below the qint64 maximum of
    // 9223372036854775807, so the conversion cannot overflow.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    // toLongLong alone would also take a sign, as in "-5".
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    return digits.toLongLong();
}

}

QString HistoryLine::Kept(qint64 number, qint64 timeMs, const QString &line)
{
    // ISODate writes whole seconds: 1500 ms comes back from ParseKept as 1000.
    const QString time = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC).toString(Qt::ISODate);
    return KeptPrefix + QString::number(number) + u' ' + time + u' ' + line;
}

QString HistoryLine::Numbered(qint64 number, const QString &line)
{
    return u'#' + QString::number(number) + u' ' + line;
}

QString HistoryLine::End(qint64 last)
{
    return EndPrefix + QString::number(last);
}

QString HistoryLine::CatchUp(std::optional<qint64> after)
{
    return after ? Command + u' ' + QString::number(*after) : Command;
}

std::optional<HistoryLine::History> HistoryLine::ParseKept(const QString &line)
{
    if (!line.startsWith(KeptPrefix))
        return std::nullopt;
    const QStringView rest = QStringView(line).mid(KeptPrefix.size());
    const qsizetype space = rest.indexOf(u' ');
    // Only the first two spaces separate fields, so the relayed line keeps its own. In "1234
    // 2026-12-22T13:45:07Z 17 (Ana): zdravo" they are at 4 and 25, and the line starts at 26.
    const qsizetype timeEnd = space < 0 ? -1 : rest.indexOf(u' ', space + 1);
    if (timeEnd < 0)
        return std::nullopt;
    const auto number = Number(rest.left(space));
    const QDateTime time = QDateTime::fromString(rest.mid(space + 1, timeEnd - space - 1).toString(), Qt::ISODate);
    if (!number || !time.isValid())
        return std::nullopt;
    return History{*number, time.toMSecsSinceEpoch(), rest.mid(timeEnd + 1).toString()};
}

std::optional<HistoryLine::Live> HistoryLine::ParseNumbered(const QString &line)
{
    if (!line.startsWith(u'#'))
        return std::nullopt;
    const qsizetype space = line.indexOf(u' ');
    if (space < 0)
        return std::nullopt;
    // For "#1236 17: zdravo" the space is at 5, which leaves the four digits "1236"; "# x" leaves
    // none and is refused by Number.
    const auto number = Number(QStringView(line).mid(1, space - 1));
    if (!number)
        return std::nullopt;
    return Live{*number, line.mid(space + 1)};
}

std::optional<qint64> HistoryLine::ParseEnd(const QString &line)
{
    if (!line.startsWith(EndPrefix))
        return std::nullopt;
    return Number(QStringView(line).mid(EndPrefix.size()));
}

bool HistoryLine::ParseCatchUp(const QString &line, std::optional<qint64> &after, bool &valid)
{
    if (!line.startsWith(Command, Qt::CaseInsensitive))
        return false;
    // A longer word is not the command: "/poslednji" has 'd' where a space must be.
    if (line.size() > Command.size() && !line.at(Command.size()).isSpace())
        return false;
    const QString rest = line.mid(Command.size()).trimmed();
    // Both "/posle" and "/posle abc" leave after empty; only valid tells them apart, so a caller
    // must check it first.
    after = rest.isEmpty() ? std::nullopt : Number(rest);
    valid = rest.isEmpty() || after.has_value();
    return true;
}
