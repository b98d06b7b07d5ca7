/*
 * Builds the lines that the relay sends and parses them back. Each starts with a word or a
 * connection number, and Separator stands before the free text. The parsers for lines that start
 * with a word go through After, and numbers are read by ParseNumber, so both have one strict form.
 * The views that the parsers give point into the caller's line, which must outlive them.
 */
#include "protocol/RelayLine.h"

#include "protocol/LineSplitter.h"

namespace {

QString Prefix(QStringView word)
{
    return word.toString() + RelayLine::Separator;
}

bool After(QStringView line, QStringView word, QStringView &rest)
{
    // The separator must follow at once, so a longer word that merely starts with this one does
    // not match. The rest may be empty.
    if (!line.startsWith(word) || !line.mid(word.size()).startsWith(RelayLine::Separator))
        return false;
    rest = line.mid(word.size() + RelayLine::Separator.size());
    return true;
}

}

QString RelayLine::Number(quint32 handle)
{
    return QString::number(handle);
}

QString RelayLine::Connected(quint32 handle)
{
    return Prefix(ConnectedWord) + Number(handle);
}

QString RelayLine::Disconnected(quint32 handle)
{
    return Prefix(DisconnectedWord) + Number(handle);
}

// With a name the line ends as "17 (Ana)", which ParseDisconnected refuses, since it takes bare
// digits only.
QString RelayLine::Disconnected(quint32 handle, const QString &name)
{
    return Prefix(DisconnectedWord) + Who(handle, name);
}

QString RelayLine::Text(const QString &number, const QString &text)
{
    return number + Separator + text;
}

// Repeats the sender's number before each part of a text that holds a line or paragraph separator.
// Otherwise the part after it could pass for another peer's line: "17: a", U+2028, "18: b" becomes
// "17: a" and "17: 18: b".
QStringList RelayLine::Pieces(const QString &line)
{
    if (!line.contains(QChar::LineSeparator) && !line.contains(QChar::ParagraphSeparator))
        return {line};
    qsizetype digits = 0;
    while (digits < line.size() && line.at(digits) >= u'0' && line.at(digits) <= u'9')
        ++digits;
    // A line that does not start with a number and the separator has no sender to repeat, so it
    // stays whole.
    if (digits == 0 || !QStringView(line).mid(digits).startsWith(Separator))
        return {line};
    const QString number = line.left(digits);
    // Split lets the end of the text end a line by default, so the last piece comes out without a
    // line end of its own.
    QStringList pieces = LineSplitter(LineSplitter::Ends::All).Split(line.mid(digits + Separator.size()));
    for (QString &piece : pieces)
        piece = Text(number, piece);
    return pieces;
}

QString RelayLine::Named(quint32 handle, const QString &name)
{
    return Prefix(NamedWord) + Number(handle) + u' ' + name;
}

QString RelayLine::Present(const QList<quint32> &handles)
{
    // An empty list has no space after the colon.
    QString line = PresentWord.toString() + u':';
    for (const quint32 handle : handles)
        line += u' ' + Number(handle);
    return line;
}

QString RelayLine::Error(const QString &text)
{
    return Prefix(ErrorWord) + text;
}

QString RelayLine::Private(quint32 from, quint32 to, const QString &text)
{
    return Prefix(PrivateWord) + Number(from) + u' ' + Number(to) + Separator + text;
}

QString RelayLine::PrivateNote(const QString &from, const QString &to)
{
    return Prefix(PrivateWord) + from + QStringLiteral(" → ") + to;
}

// The number stays in front of the name, so two connections with the same name can still be told
// apart.
QString RelayLine::Who(quint32 handle, const QString &name)
{
    if (name.isEmpty())
        return Number(handle);
    return Number(handle) + QStringLiteral(" (") + name + u')';
}

bool RelayLine::ParseNumber(QStringView text, quint32 &number)
{
    // Ten digits are enough for 4294967295. A leading zero is refused, so each number has a single
    // spelling: "0" passes, "017" does not.
    if (text.isEmpty() || text.size() > 10 || (text.size() > 1 && text.front() == u'0'))
        return false;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + quint64(c.unicode() - u'0');
    }
    // Ten digits cannot overflow the 64-bit value, so the range is checked once here: 4294967296
    // is refused. The output is written only on success.
    if (value > 0xffffffffu)
        return false;
    number = quint32(value);
    return true;
}

bool RelayLine::ParseConnected(QStringView line, quint32 &number)
{
    QStringView rest;
    return After(line, ConnectedWord, rest) && ParseNumber(rest, number);
}

bool RelayLine::ParseDisconnected(QStringView line, quint32 &number)
{
    QStringView rest;
    return After(line, DisconnectedWord, rest) && ParseNumber(rest, number);
}

bool RelayLine::ParseNamed(QStringView line, quint32 &number, QStringView &name)
{
    QStringView rest;
    if (!After(line, NamedWord, rest))
        return false;
    // The first space ends the number; later ones belong to the name, so "17 Ana Marija" gives
    // "Ana Marija".
    const qsizetype space = rest.indexOf(u' ');
    if (space < 0 || !ParseNumber(rest.left(space), number))
        return false;
    name = rest.mid(space + 1);
    return true;
}

bool RelayLine::ParsePresent(QStringView line, QStringView &numbers)
{
    return After(line, PresentWord, numbers);
}

bool RelayLine::ParseText(QStringView line, quint32 &number, QStringView &text)
{
    // The first separator counts, so the text may hold more of them. A sender written as "17
    // (Ana)" is refused, as it is not a plain number.
    const qsizetype separator = line.indexOf(Separator);
    if (separator <= 0 || !ParseNumber(line.left(separator), number))
        return false;
    text = line.mid(separator + Separator.size());
    return true;
}

bool RelayLine::ParseError(QStringView line, QStringView &text)
{
    return After(line, ErrorWord, text);
}

bool RelayLine::ParsePrivate(QStringView line, quint32 &from, quint32 &to, QStringView &text)
{
    QStringView rest;
    if (!After(line, PrivateWord, rest))
        return false;
    const qsizetype space = rest.indexOf(u' ');
    const qsizetype separator = rest.indexOf(Separator);
    // The space must come before the separator, which also rejects a missing separator (-1). In
    // "17 23: hi" they are at 2 and 5, which gives 17 and 23. When only the second number is bad,
    // from has already been written, so use the outputs only after true.
    if (space <= 0 || separator <= space || !ParseNumber(rest.left(space), from)
        || !ParseNumber(rest.mid(space + 1, separator - space - 1), to))
        return false;
    text = rest.mid(separator + Separator.size());
    return true;
}
