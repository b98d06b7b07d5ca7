#pragma once

#include "core/relay/RelaySettings.h"
#include "toolkit/TApplication.h"
#include "toolkit/TMemo.h"
#include "core/base/Translation.h"

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

// The lines of a memo as a list.
inline QStringList MemoLines(const TMemo *memo)
{
    QStringList out;
    for (int i = 0; i < memo->Lines.Count(); ++i)
        out << memo->Lines[i];
    return out;
}

// The windows' and Qt's texts in a language, as the program installs them
// at start, until the language the environment asks for is back.
struct InLanguage
{
    explicit InLanguage(const QString &language) { Installed = Translation::Install(language); }
    ~InLanguage() { Translation::Install(); }
    QString Installed;
};

// A server with the defaults, on a free port (read back from its socket),
// with no page.
inline RelaySettings OnAnyPort()
{
    RelaySettings settings;
    settings.Port = 0;
    settings.WebPort = 0;
    return settings;
}

// Collects what reaches the application's error display instead of
// showing a message box.
struct ErrorCatcher
{
    ErrorCatcher()
    {
        Application->OnException = [this](const Exception &e) { Messages << e.Message; };
    }
    ~ErrorCatcher() { Application->OnException = nullptr; }
    QStringList Messages;
};

// Points what the program remembers (QSettings) at a folder of its own for
// as long as it lives, so tests neither read nor change the user's.
struct TempSettings
{
    TempSettings() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path()); }
    QTemporaryDir dir;
};
