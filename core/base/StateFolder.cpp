/*
 * Works the path out from the environment on each call; it neither creates the folder nor checks
 * that it exists.
 */
#include "core/base/StateFolder.h"

#include <QDir>

QString StateFolder::Path()
{
    // systemd's StateDirectory= (the first, if there are several).
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0);
    if (!state.isEmpty())
        return state;
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG has relative paths ignored.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/brelvana");
}
