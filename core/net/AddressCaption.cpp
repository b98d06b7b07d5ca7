#include "AddressCaption.h"

QString AddressCaption(const TInAddr &address, quint16 port)
{
    QString text = QString::number(address[0]) + QLatin1Char('.') + QString::number(address[1])
        + QLatin1Char('.') + QString::number(address[2]) + QLatin1Char('.') + QString::number(address[3]);
    if (text == QLatin1String("0.0.0.0"))
        text = QStringLiteral("127.0.0.1");
    // Concatenated, never a format pattern.
    return QStringLiteral("Adresa: ") + text + QStringLiteral(" port:") + QString::number(port);
}
