#include "ChatCommand.h"

#include <initializer_list>

QString ChatCommand::Rename(const QString &name)
{
    return Name.toString() + u' ' + name;
}

namespace {

bool parse(const QString &line, std::initializer_list<QStringView> commands, QStringView &rest)
{
    for (const QStringView command : commands) {
        if (!line.startsWith(command, Qt::CaseInsensitive))
            continue;
        // "/imena" is text, not a command.
        const QStringView after = QStringView(line).mid(command.size());
        if (!after.isEmpty() && !after.front().isSpace())
            continue;
        rest = after;
        return true;
    }
    return false;
}

}

bool ChatCommand::ParseRename(const QString &line, QString &name)
{
    QStringView rest;
    if (!parse(line, {Name, Nick}, rest))
        return false;
    name = rest.toString();
    return true;
}

QString ChatCommand::Private(const QString &name, const QString &text)
{
    return Message.toString() + u' ' + name + u' ' + text;
}

bool ChatCommand::ParsePrivate(const QString &line, QStringView &rest)
{
    if (!parse(line, {Message, Poruka}, rest))
        return false;
    rest = rest.trimmed();
    return true;
}
