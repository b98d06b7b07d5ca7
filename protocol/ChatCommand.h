#pragma once

#include <QString>
#include <QStringView>

// The command a connection names itself with: "/ime NAME" or, as IRC
// users type it, "/nick NAME", in any case. (The catch-up command is a
// history line's: HistoryLine::CatchUp.)
namespace ChatCommand {

inline constexpr QStringView Name = u"/ime";
inline constexpr QStringView Nick = u"/nick";

// The line that asks for a name: "/ime " + name.
QString Rename(const QString &name);
// Whether a line a peer sent is a name command; name holds what follows
// the command, untrimmed and unchecked (ChatName::Check).
bool ParseRename(const QString &line, QString &name);

}
