#include "ChatCommand.h"

QString ChatCommand::Rename(const QString &name)
{
    return Name.toString() + u' ' + name;
}

bool ChatCommand::ParseRename(const QString &line, QString &name)
{
    for (const QStringView command : {Name, Nick}) {
        if (!line.startsWith(command, Qt::CaseInsensitive))
            continue;
        // "/imena" is text, not a command.
        const QStringView rest = QStringView(line).mid(command.size());
        if (!rest.isEmpty() && !rest.front().isSpace())
            continue;
        name = rest.toString();
        return true;
    }
    return false;
}
