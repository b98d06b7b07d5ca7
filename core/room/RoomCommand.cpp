/*
 * Ties each command word to a ChatRoom handler and a pace in one fixed table, and looks words up
 * in it. Find goes through the rows in table order, the word before its aliases, so the earlier
 * row wins if two share a word.
 */
#include "core/room/RoomCommand.h"

#include "protocol/ChatCommand.h"
#include "protocol/HistoryLine.h"

const QList<RoomCommand> &RoomCommand::All()
{
    // Renames and catch-ups are told to everyone or answered at length:
    // they take the slower pace.
    static const QList<RoomCommand> rows{
        {ChatCommand::Name, {ChatCommand::Nick}, &ChatRoom::rename, Pace::Rename},
        {ChatCommand::Message, {ChatCommand::MessageAlias}, &ChatRoom::privateLine, Pace::Line},
        {ChatCommand::Passphrase, {}, &ChatRoom::passphrase, Pace::Line},
        {HistoryLine::CatchUpCommand, {}, &ChatRoom::catchUp, Pace::Rename},
    };
    return rows;
}

const RoomCommand *RoomCommand::Find(QStringView word)
{
    // An empty word would compare equal to an empty word or alias in a row.
    if (word.isEmpty())
        return nullptr;
    for (const RoomCommand &row : All()) {
        if (word.compare(row.Word, Qt::CaseInsensitive) == 0)
            return &row;
        for (const QStringView alias : row.Aliases)
            if (word.compare(alias, Qt::CaseInsensitive) == 0)
                return &row;
    }
    return nullptr;
}
