#include "RelayLine.h"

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
