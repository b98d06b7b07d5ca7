#include "core/net/AddressCaption.h"

#include <QCoreApplication>

QString AddressCaption(const TInAddr &address, quint16 port)
{
    QString text = QString::number(address[0]) + QLatin1Char('.') + QString::number(address[1])
        + QLatin1Char('.') + QString::number(address[2]) + QLatin1Char('.') + QString::number(address[3]);
    if (text == QLatin1String("0.0.0.0"))
        text = QStringLiteral("127.0.0.1");
    // Both put in by one pass: nothing in them is read as a pattern.
    return QCoreApplication::translate("AddressCaption", "Adresa: %1 port:%2").arg(text, QString::number(port));
}
