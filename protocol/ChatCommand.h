#pragma once

#include <QString>
#include <QStringView>

// The command a connection names itself with: "/ime NAME" or, as IRC
// users type it, "/nick NAME", in any case. (The catch-up command is a
// history line's: HistoryLine::CatchUp.)
namespace ChatCommand {

inline constexpr QStringView Name = u"/ime";
inline constexpr QStringView Nick = u"/nick";
// A line to one connection: "/msg NAME text", or "/poruka NAME text".
inline constexpr QStringView Message = u"/msg";
inline constexpr QStringView MessageAlias = u"/poruka";

// The line that asks for a name: "/ime " + name.
QString Rename(const QString &name);
// Whether a line a peer sent is a name command; name holds what follows
// the command, untrimmed and unchecked (ChatName::Check).
bool ParseRename(const QString &line, QString &name);

// The line that says text to name alone.
QString Private(const QString &name, const QString &text);
// Whether a line is a private message; rest holds the name and the text
// (which name the text starts with, only the room can tell: names have
// spaces).
bool ParsePrivate(const QString &line, QStringView &rest);

// The command a line a peer sent is (its word as written: "/MSG"), if it
// is one of the relay's: a name, a private line, a passphrase, a catch-up.
QStringView Word(QStringView line);
// What a peer is told when a line with that command was too long to wait
// for its end (longer than characters): it is refused whole, none of it
// carried out nor said.
QString TooLong(QStringView word, qsizetype characters);

// The room's passphrase, where the server asks for one: "/lozinka TEXT".
inline constexpr QStringView Passphrase = u"/lozinka";
QString GivePassphrase(const QString &passphrase);
// Whether a line gives a passphrase; it is what follows the command and
// its one space, as it is (a passphrase may have spaces of its own).
bool ParsePassphrase(const QString &line, QString &passphrase);
// What the server tells a newcomer that has not given it yet, and one that
// gave a wrong one (each behind RelayLine's error word).
QString PassphraseNeeded();
QString PassphraseWrong();
// To one who gives it where none is asked for, or again.
QString PassphraseNotNeeded();

// What the plain port of a server that takes only encrypted connections
// answers (behind RelayLine's error word), naming its TLS port; and that
// port, read back by a client that did not know it.
QString TlsOnly(quint16 port);
bool ParseTlsOnly(QStringView text, quint16 &port);

}
