#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include "core/room/ChatRoom.h"

// The commands the room carries out, one row each: the word and the other
// words it goes by (as ChatCommand::Word gives them, in any case), the
// room's handler, and the pace its lines take when it is carried out. A
// new command is a new row (and its words in ChatCommand::Word).
class RoomCommand
{
public:
    enum class Pace { Line, Rename };
    using Handler = ChatRoom::Order (ChatRoom::*)(RoomPeer *peer, const QString &line) const;

    QStringView Word;
    QList<QStringView> Aliases;
    Handler Handle = nullptr;
    Pace Paced = Pace::Line;

    static const QList<RoomCommand> &All();
    // The row whose word or alias word is (in any case), or null.
    static const RoomCommand *Find(QStringView word);
};
