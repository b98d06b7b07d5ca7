#pragma once

#include <QString>

// Where and how long the relay keeps the conversation. No path: nothing is
// kept (the default for a relay made in a program that did not ask).
struct HistoryOptions
{
    QString Path;
    int Days = 30;
    qint64 MaxBytes = 1024LL * 1024 * 1024;

    // The file a program keeps it in when not told, in its state folder.
    static QString DefaultPath();
};
