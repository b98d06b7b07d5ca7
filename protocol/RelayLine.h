#pragma once

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// The texts that the server relays to every connection and writes to its
// log, and how a client reads them back.
namespace RelayLine {

// The server's notices: each is its word, ": " and what it tells. No
// name may be one of these words (ChatName).
inline constexpr QStringView ConnectedWord = u"konekcija";
inline constexpr QStringView DisconnectedWord = u"dekonekcija";
inline constexpr QStringView NamedWord = u"ime";
inline constexpr QStringView PresentWord = u"prisutni";
inline constexpr QStringView ErrorWord = u"greška";
inline constexpr QStringView PrivateWord = u"privatno";
// Between a line's word or number and the rest.
inline constexpr QLatin1StringView Separator{": "};

// A connection number: unsigned decimal, digits only.
QString Number(quint32 handle);

QString Connected(quint32 handle);     // "konekcija: " + number
QString Disconnected(quint32 handle);  // "dekonekcija: " + number
// The log's form: "dekonekcija: 7 (Ana)".
QString Disconnected(quint32 handle, const QString &name);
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
// A line to one connection, as its sender and its receiver get it:
// "privatno: FROM TO: text".
QString Private(quint32 from, quint32 to, const QString &text);
// What the log notes of it: who wrote to whom, never what.
QString PrivateNote(const QString &from, const QString &to);

// The log's form of a number that has a name: "7 (Ana)".
QString Who(quint32 handle, const QString &name);

// A connection number as the server writes it; false for anything else
// (a sign, a leading zero, more than 32 bits).
bool ParseNumber(QStringView text, quint32 &number);
// The notices, read back; false for a line that is not one.
bool ParseConnected(QStringView line, quint32 &number);
bool ParseDisconnected(QStringView line, quint32 &number);
// The name is what follows the number and its space; it may be empty.
bool ParseNamed(QStringView line, quint32 &number, QStringView &name);
// The numbers as they came, space between, none of them checked yet: a
// list may be long, and its reader bounds it.
bool ParsePresent(QStringView line, QStringView &numbers);
bool ParseError(QStringView line, QStringView &text);
bool ParsePrivate(QStringView line, quint32 &from, quint32 &to, QStringView &text);
// A relayed line: the sender's number and what it wrote.
bool ParseText(QStringView line, quint32 &number, QStringView &text);

}
