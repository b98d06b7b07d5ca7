/*
 * Puts the default history file in the program's state folder.
 */
#include "core/history/HistoryOptions.h"

#include "core/base/StateFolder.h"

QString HistoryOptions::DefaultPath()
{
    return StateFolder::Path() + QStringLiteral("/history.db");
}
