/*
 * Reads and writes settings as text, opening a fresh QSettings on the same user-scope store for
 * each call.
 */
#include "Settings.h"

#include <QSettings>

namespace {
QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brelvana"),
                     QStringLiteral("brelvana"));
}
}

QString ReadSetting(const QString &key, const QString &fallback)
{
    return store().value(key, fallback).toString();
}

void WriteSetting(const QString &key, const QString &value)
{
    store().setValue(key, value);
}
