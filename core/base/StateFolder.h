#pragma once

#include <QString>

// The folder a program keeps its state in (the conversation, its own
// certificate): the daemon's state folder under systemd, else the user's
// XDG state folder.
class StateFolder
{
public:
    static QString Path();
};
