#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The texts that the server relays to every connection and writes to its log.
namespace RelayLine {

// A connection number: unsigned decimal, digits only.
QString Number(quint32 handle);

QString Connected(quint32 handle);     // "konekcija: " + number
QString Disconnected(quint32 handle);  // "dekonekcija: " + number
QString Text(const QString &number, const QString &text);  // number + ": " + text
// A relayed line cut at every U+2028 and U+2029 in it (which a server
// that cut only at CR and LF left there), each piece behind the sender's
// number, so none passes for a line of somebody else's; any other line
// as it is.
QStringList Pieces(const QString &line);

// What ends every line on the wire (not under the old format).
inline constexpr char End[] = "\r\n";

QString Named(quint32 handle, const QString &name);  // "ime: " + number + " " + name
QString Present(const QList<quint32> &handles);      // "prisutni: " + numbers, space between
QString Error(const QString &text);                  // "greška: " + text

// The log's form of a number that has a name: "7 (Ana)".
QString Who(quint32 handle, const QString &name);

}
