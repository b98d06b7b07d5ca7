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
