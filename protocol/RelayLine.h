#pragma once

#include <QString>

// The texts that the server relays to every connection and writes to its log.
namespace RelayLine {

// A connection number: unsigned decimal, digits only.
QString Number(quint32 handle);

QString Connected(quint32 handle);     // "konekcija: " + number
QString Disconnected(quint32 handle);  // "dekonekcija: " + number
QString Text(const QString &number, const QString &text);  // number + ": " + text

}
