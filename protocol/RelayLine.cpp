#include "RelayLine.h"

#include "LineSplitter.h"

QString RelayLine::Number(quint32 handle)
{
    return QString::number(handle);
}

QString RelayLine::Connected(quint32 handle)
{
    return QStringLiteral("konekcija: ") + Number(handle);
}

QString RelayLine::Disconnected(quint32 handle)
{
    return QStringLiteral("dekonekcija: ") + Number(handle);
}

QString RelayLine::Text(const QString &number, const QString &text)
{
    return number + QStringLiteral(": ") + text;
}

QStringList RelayLine::Pieces(const QString &line)
{
    if (!line.contains(QChar::LineSeparator) && !line.contains(QChar::ParagraphSeparator))
        return {line};
    qsizetype digits = 0;
    while (digits < line.size() && line.at(digits) >= u'0' && line.at(digits) <= u'9')
        ++digits;
    if (digits == 0 || !QStringView(line).mid(digits).startsWith(u": "))
        return {line};
    const QString number = line.left(digits);
    QStringList pieces = LineSplitter(LineSplitter::Ends::All).Split(line.mid(digits + 2));
    for (QString &piece : pieces)
        piece = Text(number, piece);
    return pieces;
}

QString RelayLine::Named(quint32 handle, const QString &name)
{
    return QStringLiteral("ime: ") + Number(handle) + u' ' + name;
}

QString RelayLine::Present(const QList<quint32> &handles)
{
    QString line = QStringLiteral("prisutni:");
    for (const quint32 handle : handles)
        line += u' ' + Number(handle);
    return line;
}

QString RelayLine::Error(const QString &text)
{
    return QStringLiteral("greška: ") + text;
}

QString RelayLine::Who(quint32 handle, const QString &name)
{
    if (name.isEmpty())
        return Number(handle);
    return Number(handle) + QStringLiteral(" (") + name + u')';
}
