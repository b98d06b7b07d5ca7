#pragma once

#include <QString>

// What the program remembers between runs (QSettings: on Linux
// ~/.config/Brelvana/brelvana.conf).
QString ReadSetting(const QString &key, const QString &fallback);
void WriteSetting(const QString &key, const QString &value);
