#pragma once

#include <QList>
#include <QString>

// The texts that the server relays to every connection and writes to its log.
namespace RelayLine {

// A connection number: unsigned decimal, digits only.
QString Number(quint32 handle);

QString Connected(quint32 handle);     // "konekcija: " + number
QString Disconnected(quint32 handle);  // "dekonekcija: " + number
QString Text(const QString &number, const QString &text);  // number + ": " + text

// What ends every line on the wire (not under the old format).
inline constexpr char End[] = "\r\n";

QString Named(quint32 handle, const QString &name);  // "ime: " + number + " " + name
QString Present(const QList<quint32> &handles);      // "prisutni: " + numbers, space between
QString Error(const QString &text);                  // "greška: " + text

// The log's form of a number that has a name: "7 (Ana)".
QString Who(quint32 handle, const QString &name);

}
